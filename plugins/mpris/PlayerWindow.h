#pragma once
// The window by which remote controls find a media player: a top-level
// window of class "Winamp v1.x", never mapped, kept for as long as the
// driven player is on the session bus. Telvanta passes the phone's media
// commands on only while such a window exists, so it must be there before
// the first command reaches the plug-in; a thread of its own watches the
// bus for the player coming and going.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "MprisBus.h"

class PlayerWindow {
public:
    explicit PlayerWindow(PlayerWanted wanted);
    // Stops the watcher and takes the window away.
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

private:
    void Watch();
    bool WaitForStop(int milliseconds);

    PlayerWanted m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::thread m_thread;
};
