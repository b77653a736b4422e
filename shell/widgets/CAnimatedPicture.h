#pragma once
// A picture control that shows a still picture or plays a GIF animation.
// GIF files are split into their frames by our own block walk; each frame is
// decoded by Qt as a stand-alone GIF, and a worker thread draws the frames
// into an off-screen image at their delays while the window paints from that
// image. A mutex keeps the worker's drawing and the window's painting from
// ever touching the image at the same time.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

class CAnimatedPicture : public QWidget {
    Q_OBJECT
public:
    explicit CAnimatedPicture(QWidget* parent = nullptr);
    ~CAnimatedPicture() override;

    // Loads the program's resource of that number and type (":/GIF/341" for
    // number 341 and type "GIF") and hands its bytes to Load(data, size).
    bool Load(int resource, const QString& type);
    // A GIF of several images becomes an animation; anything else (a GIF of
    // one image, a PNG, a BMP...) a still picture. False when nothing could
    // be loaded; what was loaded before is gone either way.
    bool Load(const unsigned char* picture, std::size_t size);

    // Fills the off-screen image with the colour; disposal method 2 and the
    // start of each loop fill with it too.
    void SetBackground(const QColor& colour);
    // Shows the picture: a still one is drawn once, an animation starts its
    // worker. Nothing happens when nothing is loaded or the worker already
    // runs.
    void Draw();
    // Ends the animation, waiting at most 5 s for the worker.
    void Stop();
    void Unload();

    bool IsAnimation() const;
    std::size_t FrameCount() const;
    QColor Background() const { return m_background; }
    // The picture as it is now, taken under the same lock the worker draws
    // under.
    QImage CurrentImage() const;

    // How many animation workers of any control are running; lets a test see
    // that a control's destruction waited for its worker.
    static int RunningWorkers();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Animation;

    // What the still picture or the animation shares with the worker thread.
    std::shared_ptr<Animation> m_animation;
    std::thread m_worker;
    QSize m_pictureSize;
    QColor m_background;
    QImage m_still;
};
