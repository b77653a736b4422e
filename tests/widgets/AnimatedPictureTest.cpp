// The animated picture control on Qt's offscreen platform: still pictures,
// frames that loop, delays, disposal, and stopping the worker.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

#include <memory>

#include "shell/widgets/CAnimatedPicture.h"
#include "support/GifWriter.h"

using support::GifFrameSpec;
using support::MakeGif;

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kWhite(255, 255, 255);
const QColor kBackground(255, 255, 0);

bool LoadBytes(CAnimatedPicture& picture, const std::vector<uint8_t>& bytes) {
    return picture.Load(bytes.data(), bytes.size());
}

QColor PixelAt(const CAnimatedPicture& picture, int x, int y) {
    return QColor(picture.CurrentImage().pixel(x, y));
}

// Waits until the picture shows `colour` at (x, y).
bool WaitForPixel(const CAnimatedPicture& picture, int x, int y, const QColor& colour, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return PixelAt(picture, x, y) == colour; }, timeoutMs);
}

}  // namespace

class AnimatedPictureTest : public QObject {
    Q_OBJECT
private slots:
    void singleImageGifIsStill() {
        CAnimatedPicture picture;
        QVERIFY(LoadBytes(picture, MakeGif(6, 4, {{0, 0, 6, 4, 2, 0}})));
        QVERIFY(!picture.IsAnimation());
        QCOMPARE(picture.size(), QSize(6, 4));
        picture.SetBackground(kBackground);
        QCOMPARE(PixelAt(picture, 0, 0), kBackground);
        picture.Draw();
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 0);
        QCOMPARE(PixelAt(picture, 5, 3), kBlue);
        // The window paints exactly the off-screen picture.
        QCOMPARE(picture.grab().toImage().convertToFormat(QImage::Format_RGB32),
                 picture.CurrentImage().convertToFormat(QImage::Format_RGB32));
    }

    void otherFormatsGoToTheStillLoader() {
        QImage source(5, 3, QImage::Format_RGB32);
        source.fill(kGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(source.save(&buffer, "PNG"));
        CAnimatedPicture picture;
        QVERIFY(picture.Load(reinterpret_cast<const unsigned char*>(png.constData()),
                             static_cast<std::size_t>(png.size())));
        QVERIFY(!picture.IsAnimation());
        QCOMPARE(picture.size(), QSize(5, 3));
        picture.Draw();
        QCOMPARE(PixelAt(picture, 4, 2), kGreen);

        // Bytes no loader reads, and a GIF without images, load nothing and
        // leave nothing from before.
        const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
        QVERIFY(!LoadBytes(picture, junk));
        QVERIFY(!LoadBytes(picture, MakeGif(4, 4, {})));
        QCOMPARE(picture.FrameCount(), std::size_t{0});
        QVERIFY(picture.CurrentImage().isNull());
    }

    void threeFramesLoop() {
        CAnimatedPicture picture;
        QVERIFY(LoadBytes(picture, MakeGif(4, 4, {{0, 0, 4, 4, 0, 5}, {0, 0, 4, 4, 1, 5}, {0, 0, 4, 4, 2, 5}})));
        QVERIFY(picture.IsAnimation());
        QCOMPARE(picture.FrameCount(), std::size_t{3});
        picture.Draw();
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 1);
        for (const QColor& colour : {kRed, kGreen, kBlue, kRed, kGreen}) QVERIFY(WaitForPixel(picture, 1, 1, colour));
        picture.Stop();
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 0);
        // Stopped, it can be started again.
        picture.Draw();
        QVERIFY(WaitForPixel(picture, 1, 1, kBlue));
    }

    void shortDelaysShowForATenthOfASecond() {
        CAnimatedPicture picture;
        QVERIFY(LoadBytes(picture, MakeGif(2, 2, {{0, 0, 2, 2, 0, 0}, {0, 0, 2, 2, 1, 0}})));
        picture.Draw();
        QVERIFY(WaitForPixel(picture, 0, 0, kRed));
        QElapsedTimer shown;
        shown.start();
        QVERIFY(WaitForPixel(picture, 0, 0, kGreen));
        // The change can only be seen late, never early; a delay used as
        // given (0) would switch at once.
        QVERIFY2(shown.elapsed() >= 80, qPrintable(QString::number(shown.elapsed())));
    }

    void disposalRestoresBackgroundOrPreviousPicture() {
        CAnimatedPicture picture;
        // Frame 1 covers all in red and stays; frame 2 (green, top-left) is
        // replaced by the background; frame 3 (blue, middle) by what was
        // under it; frame 4 marks a corner so the test knows frame 3 is over.
        QVERIFY(LoadBytes(picture, MakeGif(8, 8, {{0, 0, 8, 8, 0, 5, 1},
                                                  {0, 0, 3, 3, 1, 5, 2},
                                                  {3, 3, 3, 3, 2, 30, 3},
                                                  {7, 7, 1, 1, 3, 30, 1}})));
        picture.SetBackground(kBackground);
        picture.Draw();
        QVERIFY(WaitForPixel(picture, 4, 4, kBlue));
        QCOMPARE(PixelAt(picture, 1, 1), kBackground);
        QCOMPARE(PixelAt(picture, 6, 6), kRed);
        QVERIFY(WaitForPixel(picture, 7, 7, kWhite));
        QCOMPARE(PixelAt(picture, 4, 4), kRed);
        QCOMPARE(PixelAt(picture, 1, 1), kBackground);
        // A new loop starts from the background, then frame 1.
        QVERIFY(WaitForPixel(picture, 1, 1, kRed));
        QCOMPARE(PixelAt(picture, 7, 7), kRed);
    }

    void stopEndsALongDelayAtOnce() {
        CAnimatedPicture picture;
        QVERIFY(LoadBytes(picture, MakeGif(2, 2, {{0, 0, 2, 2, 0, 60000}, {0, 0, 2, 2, 1, 60000}})));
        picture.Draw();
        QVERIFY(WaitForPixel(picture, 0, 0, kRed));
        QElapsedTimer timer;
        timer.start();
        picture.Stop();
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 0);
    }

    void destroyingMidAnimationStopsTheWorkerFirst() {
        auto parent = std::make_unique<QWidget>();
        auto* picture = new CAnimatedPicture(parent.get());
        QVERIFY(LoadBytes(*picture, MakeGif(4, 4, {{0, 0, 4, 4, 0, 5}, {0, 0, 4, 4, 1, 5}, {0, 0, 4, 4, 2, 5}})));
        parent->show();
        picture->Draw();
        QVERIFY(WaitForPixel(*picture, 1, 1, kGreen));
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 1);
        parent.reset();  // destroys the picture with its parent
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 0);
        // Repaints the worker posted before it ended must find nothing to do.
        QTest::qWait(50);
    }

    void reloadingStopsTheRunningAnimation() {
        CAnimatedPicture picture;
        QVERIFY(LoadBytes(picture, MakeGif(2, 2, {{0, 0, 2, 2, 0, 5}, {0, 0, 2, 2, 1, 5}})));
        picture.Draw();
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 1);
        QVERIFY(LoadBytes(picture, MakeGif(3, 3, {{0, 0, 3, 3, 3, 0}})));
        QCOMPARE(CAnimatedPicture::RunningWorkers(), 0);
        QCOMPARE(picture.size(), QSize(3, 3));
    }

    void programAnimationsLoad() {
        for (int resource = 341; resource <= 352; ++resource) {
            CAnimatedPicture picture;
            QVERIFY2(picture.Load(resource, QStringLiteral("GIF")), qPrintable(QString::number(resource)));
            QVERIFY(!picture.size().isEmpty());
        }
        CAnimatedPicture missing;
        QVERIFY(!missing.Load(353, QStringLiteral("GIF")));
    }
};

QTEST_MAIN(AnimatedPictureTest)
#include "AnimatedPictureTest.moc"
