#pragma once
// Scripted serial devices: bytes the test queues come out of reads through
// the real frame code; every block written is recorded.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ISerialPorts.h"

// The far end of one fake COM port, shared by the test and every device
// opened on it.
struct FakeSerialLine {
    std::deque<uint8_t> incoming;                 // bytes waiting to be read
    std::vector<std::vector<uint8_t>> written;    // every block, whole
    std::vector<SerialLineSettings> appliedSettings;
    int openCount = 0;
    int closeCount = 0;
    int purgeCount = 0;
    int purgeInputCount = 0;
    int drainCount = 0;
    int writeAttempts = 0;
    int modemLinesLowered = 0;
    bool isOpen = false;
    bool failWrites = false;  // the device takes nothing: writes and drains time out
    bool vanished = false;    // the device went away under the open port
    bool missing = false;     // opening fails as for a device that does not exist
    std::string devicePath = "/dev/fake";
    bool failLineSettings = false;
    bool failClose = false;  // the device reports failure when it is closed

    void Queue(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
};

class FakeSerialPorts : public ISerialPorts {
public:
    // Makes COM<comNumber> exist; the returned line stays valid for the fake's lifetime.
    FakeSerialLine& AddPort(int comNumber);
    FakeSerialLine* Line(int comNumber);

    std::unique_ptr<ISerialDevice> OpenDevice(int comNumber, std::string& error) override;

    std::vector<int> openAttempts;
    // "open COMn", "write COMn" and "close COMn" of every device, in order; none when null.
    std::vector<std::string>* journal = nullptr;

private:
    std::map<int, std::unique_ptr<FakeSerialLine>> m_lines;
};
