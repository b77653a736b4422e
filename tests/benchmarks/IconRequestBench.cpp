// The icons of a phone's icon request (every application's, as request 14
// asks) on a desktop with 2,000 .desktop entries and 255 applications: the
// first request, which indexes the entries and decodes the icons, beside
// every later one, which the index answers while no folder changes.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/FreedesktopIcons.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kApplications = 255;
constexpr int kEntries = 2000;

std::u16string ExecutableOf(int app) {
    const std::string path = "/usr/bin/tvk-bench-app-" + std::to_string(app);
    return std::u16string(path.begin(), path.end());
}

// XDG folders of their own, with the entries and an icon at two sizes for
// each application (the program's own pictures under other names).
class BenchDesktop {
public:
    BenchDesktop() {
        const fs::path data = m_root.Path() / "data";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_root.Path() / "none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root.Path() / "config").c_str(), 1);
        setenv("HOME", (m_root.Path() / "home").c_str(), 1);
        const fs::path icons = fs::path(TELVANTA_SOURCE_DIR) / "resources" / "icons";
        for (const char* size : {"16", "32"}) {
            fs::create_directories(data / "icons/hicolor" / (std::string(size) + "x" + size) / "apps");
        }
        // Entries spread over subfolders, as vendors install them.
        for (int i = 0; i < kEntries; ++i) {
            const fs::path folder = data / "applications" / ("vendor" + std::to_string(i % 20));
            fs::create_directories(folder);
            std::ofstream entry(folder / ("entry" + std::to_string(i) + ".desktop"));
            entry << "[Desktop Entry]\nType=Application\nName=Entry " << i << "\nComment=Something to read\n";
            if (i < kApplications) {
                entry << "Exec=tvk-bench-app-" << i << " %U\nIcon=tvk-bench-icon-" << i << "\n";
                for (const char* size : {"16", "32"}) {
                    fs::copy_file(icons / ("telvanta-" + std::string(size) + ".png"),
                                  data / "icons/hicolor" / (std::string(size) + "x" + size) / "apps" /
                                      ("tvk-bench-icon-" + std::to_string(i) + ".png"));
                }
            } else {
                entry << "Exec=/opt/other/program-" << i << " --flag\nIcon=other-icon-" << i << "\n";
            }
            entry << "\n[Desktop Action New]\nName=New\nExec=something-else\n";
        }
    }

private:
    support::TempFolder m_root{"telvanta-icon-bench"};
};

BenchDesktop& Desktop() {
    static BenchDesktop desktop;
    return desktop;
}

bool AnswerRequest(FreedesktopIconSource& icons) {
    bool bAll = true;
    for (int app = 0; app < kApplications; ++app) {
        IconImage large32;
        IconImage small16;
        bAll = icons.LoadExecutableIcons(ExecutableOf(app), large32, small16) && bAll;
        benchmark::DoNotOptimize(small16.bgra.data());
    }
    return bAll;
}

void BM_IconRequest_First(benchmark::State& state) {
    Desktop();
    for (auto _ : state) {
        FreedesktopIconSource icons;
        if (!AnswerRequest(icons)) state.SkipWithError("an application's icon was not found");
    }
}
BENCHMARK(BM_IconRequest_First)->Unit(benchmark::kMillisecond);

void BM_IconRequest_Later(benchmark::State& state) {
    Desktop();
    FreedesktopIconSource icons;
    if (!AnswerRequest(icons)) state.SkipWithError("an application's icon was not found");
    for (auto _ : state) {
        if (!AnswerRequest(icons)) state.SkipWithError("an application's icon was not found");
    }
}
BENCHMARK(BM_IconRequest_Later)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
