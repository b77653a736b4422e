#include "shell/widgets/CAnimatedPicture.h"

#include <QApplication>
#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QPalette>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

#include "shell/widgets/GifBlockWalk.h"

namespace {

std::atomic<int> g_runningWorkers{0};

constexpr auto kStopWait = std::chrono::milliseconds(5000);

QImage DecodeImage(std::span<const uint8_t> bytes, const char* format = nullptr) {
    QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), format);
    if (image.isNull()) return image;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// The state the worker thread uses. It is shared rather than owned by the
// widget so that a worker that did not end within the 5 s of Stop can never
// touch freed memory: it keeps its own reference and the widget moves on
// with a fresh copy.
struct CAnimatedPicture::Animation {
    struct Frame {
        QImage image;
        QRect rect;
        int delayMs = 100;
        uint8_t disposal = 0;
    };
    std::vector<Frame> frames;
    std::size_t currentFrame = 0;

    // Guards the off-screen image and the background colour.
    mutable std::mutex imageMutex;
    QImage offscreen;
    QColor background;

    // The stop flag and the stop event, and the worker's word that it ended.
    std::atomic<bool> stopFlag{false};
    std::mutex stopMutex;
    std::condition_variable stopEvent;
    bool stopSignalled = false;
    std::condition_variable endedEvent;
    bool ended = false;

    // Where repaints go; cleared when the widget gives up on a worker.
    std::mutex repaintMutex;
    QWidget* repaintTarget = nullptr;

    void RequestRepaint() {
        std::lock_guard lock(repaintMutex);
        if (repaintTarget == nullptr) return;
        QWidget* target = repaintTarget;
        // Posted to the widget's own thread; a posted call is dropped if the
        // widget is destroyed before it is delivered.
        QMetaObject::invokeMethod(target, [target] { target->update(); }, Qt::QueuedConnection);
    }

    // Waits for the frame's delay or the stop event, whichever comes first.
    void WaitDelay(int ms) {
        std::unique_lock lock(stopMutex);
        stopEvent.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopSignalled; });
    }

    void Run() {
        while (!stopFlag) {
            const Frame& frame = frames[currentFrame];
            QImage saved;
            {
                std::lock_guard lock(imageMutex);
                if (!offscreen.isNull()) {
                    if (frame.disposal == 3) saved = offscreen.copy(frame.rect);
                    QPainter painter(&offscreen);
                    painter.drawImage(frame.rect.topLeft(), frame.image);
                }
            }
            RequestRepaint();
            WaitDelay(frame.delayMs);
            if (stopFlag) break;
            {
                std::lock_guard lock(imageMutex);
                if (!offscreen.isNull()) {
                    QPainter painter(&offscreen);
                    painter.setCompositionMode(QPainter::CompositionMode_Source);
                    if (frame.disposal == 2) painter.fillRect(frame.rect, background);
                    if (frame.disposal == 3) painter.drawImage(frame.rect.topLeft(), saved);
                    if (currentFrame + 1 == frames.size()) painter.fillRect(offscreen.rect(), background);
                }
                currentFrame = (currentFrame + 1) % frames.size();
            }
        }
        --g_runningWorkers;
        std::lock_guard lock(stopMutex);
        ended = true;
        endedEvent.notify_all();
    }
};

CAnimatedPicture::CAnimatedPicture(QWidget* parent) : QWidget(parent) {}

CAnimatedPicture::~CAnimatedPicture() {
    // The worker draws into state this widget hands it and posts repaints to
    // it: it must be gone before any of that is.
    Stop();
}

int CAnimatedPicture::RunningWorkers() { return g_runningWorkers; }

bool CAnimatedPicture::Load(int resource, const QString& type) {
    QFile file(QStringLiteral(":/%1/%2").arg(type).arg(resource));
    if (!file.open(QIODevice::ReadOnly)) {
        Unload();
        return false;
    }
    const QByteArray bytes = file.readAll();
    return Load(reinterpret_cast<const unsigned char*>(bytes.constData()),
                static_cast<std::size_t>(bytes.size()));
}

bool CAnimatedPicture::Load(const unsigned char* picture, std::size_t size) {
    Unload();
    if (picture == nullptr || size == 0) return false;
    const std::span<const uint8_t> bytes(picture, size);
    auto animation = std::make_shared<Animation>();
    QSize pictureSize;
    QImage still;
    if (!HasGifSignature(bytes)) {
        still = DecodeImage(bytes);
        if (still.isNull()) return false;
        pictureSize = still.size();
    } else {
        GifLayout layout;
        if (!WalkGifBlocks(bytes, layout) || layout.frames.empty()) return false;
        pictureSize = QSize(layout.screenWidth, layout.screenHeight);
        if (layout.frames.size() == 1) {
            still = DecodeImage(bytes, "GIF");
            if (still.isNull()) return false;
        } else {
            for (const GifFrameBlocks& blocks : layout.frames) {
                const std::vector<uint8_t> single = BuildSingleFrameGif(bytes, layout, blocks);
                QImage image = DecodeImage(single, "GIF");
                if (image.isNull()) continue;  // a frame Qt cannot read is left out
                animation->frames.push_back({image, QRect(blocks.left, blocks.top, image.width(), image.height()),
                                             FrameDelayMs(blocks.delay), blocks.disposal});
            }
            if (animation->frames.empty()) return false;
        }
    }

    resize(pictureSize);
    m_pictureSize = pictureSize;
    m_still = still;
    m_background = palette().color(QPalette::Button);
    animation->background = m_background;
    animation->offscreen = QImage(pictureSize, QImage::Format_ARGB32_Premultiplied);
    animation->offscreen.fill(QApplication::palette("QMenu").color(QPalette::Window));
    animation->repaintTarget = this;
    m_animation = std::move(animation);
    updateGeometry();
    update();
    return true;
}

void CAnimatedPicture::SetBackground(const QColor& colour) {
    m_background = colour;
    if (!m_animation) return;
    {
        std::lock_guard lock(m_animation->imageMutex);
        m_animation->background = colour;
        m_animation->offscreen.fill(colour);
    }
    update();
}

void CAnimatedPicture::Draw() {
    if (!m_animation || m_worker.joinable()) return;
    if (m_animation->frames.empty()) {
        {
            std::lock_guard lock(m_animation->imageMutex);
            QPainter painter(&m_animation->offscreen);
            painter.drawImage(0, 0, m_still);
        }
        update();
        return;
    }
    ++g_runningWorkers;
    m_worker = std::thread([animation = m_animation] { animation->Run(); });
}

void CAnimatedPicture::Stop() {
    if (!m_worker.joinable()) return;
    Animation& animation = *m_animation;
    animation.stopFlag = true;
    bool ended = false;
    {
        std::unique_lock lock(animation.stopMutex);
        animation.stopSignalled = true;
        animation.stopEvent.notify_all();
        ended = animation.endedEvent.wait_for(lock, kStopWait, [&animation] { return animation.ended; });
    }
    if (ended) {
        m_worker.join();
    } else {
        // A worker that does not answer is left with its own state and no
        // way to reach this widget; the widget goes on with a copy.
        {
            std::lock_guard lock(animation.repaintMutex);
            animation.repaintTarget = nullptr;
        }
        m_worker.detach();
        auto fresh = std::make_shared<Animation>();
        fresh->frames = animation.frames;
        {
            std::lock_guard lock(animation.imageMutex);
            fresh->offscreen = animation.offscreen.copy();
            fresh->background = animation.background;
            fresh->currentFrame = animation.currentFrame;
        }
        fresh->repaintTarget = this;
        m_animation = std::move(fresh);
        return;
    }
    // Reset the event and the flag so that Draw can start the animation again.
    animation.stopFlag = false;
    animation.stopSignalled = false;
    animation.ended = false;
}

void CAnimatedPicture::Unload() {
    Stop();
    m_animation.reset();
    m_still = QImage();
    m_pictureSize = QSize();
    update();
}

bool CAnimatedPicture::IsAnimation() const { return m_animation && !m_animation->frames.empty(); }

std::size_t CAnimatedPicture::FrameCount() const {
    if (!m_animation) return 0;
    return m_animation->frames.empty() ? 1 : m_animation->frames.size();
}

QImage CAnimatedPicture::CurrentImage() const {
    if (!m_animation) return QImage();
    std::lock_guard lock(m_animation->imageMutex);
    return m_animation->offscreen.copy();
}

QSize CAnimatedPicture::sizeHint() const {
    return m_pictureSize.isValid() ? m_pictureSize : QWidget::sizeHint();
}

void CAnimatedPicture::paintEvent(QPaintEvent*) {
    if (!m_animation) return;
    QPainter painter(this);
    std::lock_guard lock(m_animation->imageMutex);
    painter.drawImage(0, 0, m_animation->offscreen);
}
