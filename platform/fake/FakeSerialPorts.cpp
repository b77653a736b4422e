/*
 * Simulates COM ports whose state outlives any single opening. Each port number has one line
 * record holding its incoming bytes, written blocks, counters and failure switches, and opening a
 * port hands out a device that works directly on that record. A test can therefore set up the
 * line, let the program open it, and read the results even once the device is gone. The record
 * must outlive the device, which keeps only a reference to it.
 */
#include "platform/fake/FakeSerialPorts.h"

#include <algorithm>

namespace {

class FakeSerialDevice : public ISerialDevice {
public:
    FakeSerialDevice(FakeSerialLine& line, int comNumber, std::vector<std::string>* journal)
        : m_line(line), m_comNumber(comNumber), m_journal(journal) {
        Note("open");
    }
    ~FakeSerialDevice() override { Close(); }

    bool Purge() override {
        ++m_line.purgeCount;
        m_line.incoming.clear();
        return true;
    }
    bool PurgeInput() override {
        ++m_line.purgeInputCount;
        m_line.incoming.clear();
        return true;
    }
    bool ReadLineSettings(SerialLineSettings& settings) override {
        if (m_line.failLineSettings) return false;
        settings = m_current;
        return true;
    }
    bool WriteLineSettings(const SerialLineSettings& settings) override {
        if (m_line.failLineSettings) return false;
        m_current = settings;
        m_line.appliedSettings.push_back(settings);
        return true;
    }
    std::size_t BytesQueued() override { return m_line.incoming.size(); }
    long ReadQueued(uint8_t* buffer, std::size_t maxBytes) override {
        // Takes at most what is queued: with 5 bytes waiting and room for 3, it returns 3 and
        // leaves 2; an empty queue gives 0 at once.
        const std::size_t n = std::min(maxBytes, m_line.incoming.size());
        std::copy_n(m_line.incoming.begin(), n, buffer);
        m_line.incoming.erase(m_line.incoming.begin(), m_line.incoming.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    bool WriteBlock(const uint8_t* data, std::size_t size, int) override {
        // Counted before the failure checks, so refused writes show up here but not in the journal
        // or in written.
        ++m_line.writeAttempts;
        if (m_line.failWrites || m_line.vanished) return false;
        Note("write");
        m_line.written.emplace_back(data, data + size);
        return true;
    }
    bool Drain(int) override {
        ++m_line.drainCount;
        return !m_line.failWrites;
    }
    bool ClearDtr() override { return true; }
    void LowerModemLines() override { ++m_line.modemLinesLowered; }
    bool HasVanished() override { return m_line.vanished; }
    std::string DevicePath() const override { return m_line.devicePath; }
    bool Close() override {
        // Makes an explicit Close followed by the destructor count once; the port is freed even
        // when failClose makes the answer false.
        if (!m_open) return true;
        m_open = false;
        Note("close");
        m_line.isOpen = false;
        ++m_line.closeCount;
        return !m_line.failClose;
    }

private:
    void Note(const char* what) {
        if (m_journal) m_journal->push_back(std::string(what) + " COM" + std::to_string(m_comNumber));
    }

    FakeSerialLine& m_line;
    int m_comNumber;
    std::vector<std::string>* m_journal;
    // Belongs to this opening: reopening the port starts from default settings.
    SerialLineSettings m_current;
    bool m_open = true;
};

}  // namespace

FakeSerialLine& FakeSerialPorts::AddPort(int comNumber) {
    auto& line = m_lines[comNumber];
    // Adding a known number returns the existing record with its state kept.
    if (!line) line = std::make_unique<FakeSerialLine>();
    return *line;
}

FakeSerialLine* FakeSerialPorts::Line(int comNumber) {
    auto it = m_lines.find(comNumber);
    return it == m_lines.end() ? nullptr : it->second.get();
}

std::unique_ptr<ISerialDevice> FakeSerialPorts::OpenDevice(int comNumber, std::string& error) {
    openAttempts.push_back(comNumber);
    FakeSerialLine* line = Line(comNumber);
    if (!line || line->missing) {
        error = "COM" + std::to_string(comNumber) + ": no such device";
        return nullptr;
    }
    // One device per port at a time; Close clears the flag.
    if (line->isOpen) {
        error = "COM" + std::to_string(comNumber) + ": device is busy";
        return nullptr;
    }
    line->isOpen = true;
    ++line->openCount;
    return std::make_unique<FakeSerialDevice>(*line, comNumber, journal);
}
