// The web phone's place in the link: a paired page is a port like the
// others. When one arrives it becomes the current port, so every frame,
// the queue and every reply go through the same path as for a serial
// phone; the phone that had the link is told it is disconnected, as on
// Stop. When the page goes, the link is back on its ports as at start-up.

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"

bool CTelvantaDlg::StartWebLink(std::string& error) {
    if (m_pWebLink == nullptr) {
        error = "this program has no web phone";
        return false;
    }
    if (m_pWebLink->IsRunning()) return true;
    if (!m_pWebLink->Start(m_bWebPlain, error)) {
        Report("web phone not started: " + error);
        return false;
    }
    const WebLinkAddress address = m_pWebLink->Address();
    if (address.plain) {
        Report("web phone at " + address.url);
        Report("warning: the web phone is served without encryption: anyone on the network can read and send its keys");
    } else {
        Report("web phone at " + address.url + ", certificate " + address.fingerprint);
    }
    return true;
}

void CTelvantaDlg::StopWebLink() {
    if (m_pWebLink == nullptr || !m_pWebLink->IsRunning()) return;
    if (IsWebPhoneConnected()) {
        if (m_bPhoneActive) SendDisconnect();
        GiveLinkBackToPorts();
    }
    m_pWebLink->Stop();
    Report("web phone stopped");
}

void CTelvantaDlg::PollWebLink() {
    if (m_pWebLink == nullptr) return;
    if (IsWebPhoneConnected() &&
        (!m_webPort->IsOpened() || !m_webPort->HasDevice() || m_webPort->IsLost() || m_webPort->HasVanished())) {
        GiveLinkBackToPorts();
    }
    if (!m_pWebLink->IsRunning()) return;
    std::string name;
    std::unique_ptr<ISerialDevice> device = m_pWebLink->TakeArrivedPhone(name);
    if (device) HandOverToWebPhone(std::move(device), name);
}

void CTelvantaDlg::HandOverToWebPhone(std::unique_ptr<ISerialDevice> device, const std::string& name) {
    // The phone that has the link hears that it is gone before its port
    // closes, as on Stop.
    if (m_bPhoneActive) SendDisconnect();
    if (IsWebPhoneConnected()) {
        Report("web phone " + m_webPhoneName + " replaced by " + name);
        m_webPort->Close();
    } else {
        m_pPortBeforeWeb = m_pCurrentPort;
        m_bSearchingBeforeWeb = m_bSearching;
        m_bPortOpenBeforeWeb = m_pCurrentPort != nullptr && m_pCurrentPort->IsOpened();
        // The serial phone's device is let go, so that it cannot speak
        // over the web phone; the search's candidates stay open unpolled.
        if (m_bPortOpenBeforeWeb) {
            m_pCurrentPort->Close();
            m_pCurrentPort->SetOpened(false);
        }
        m_bSearching = false;
    }
    if (!m_webPort) m_webPort = MakePort();
    m_webPort->AdoptDevice(std::move(device), "web");
    m_webPort->SetOpened(true);
    m_pCurrentPort = m_webPort.get();
    // Frames half-way from the phone before belong to nobody now.
    m_packetQueue.Clear();
    m_packetQueue.EndRun();
    m_bPhoneActive = false;
    m_bReportedPhoneActive = false;
    m_webPhoneName = name;
    Report("web phone " + name + " has the link");
    UpdateLinkUi();
}

void CTelvantaDlg::GiveLinkBackToPorts() {
    m_webPort->Close();
    m_webPort->SetOpened(false);
    m_pCurrentPort = m_pPortBeforeWeb;
    m_bSearching = m_bSearchingBeforeWeb;
    m_packetQueue.Clear();
    m_packetQueue.EndRun();
    m_bPhoneActive = false;
    Report("web phone " + m_webPhoneName + " gone; the link is back on the serial ports");
    m_bReportedPhoneActive = false;
    // As at start-up: the port the user had started is opened again.
    if (m_pCurrentPort != nullptr && m_bPortOpenBeforeWeb && m_bStarted && !m_bSearching) {
        // Opened, the status line says so ("Waiting for the phone on ...").
        if (m_pCurrentPort->Open()) {
            m_pCurrentPort->SetOpened(true);
        } else {
            // A headless program tries again every two seconds; the desktop
            // leaves it to the user's Start.
            m_pCurrentPort->Close();
            Report("cannot open " + DescribePort(*m_pCurrentPort) + ": " + m_pCurrentPort->GetLastError());
        }
    }
    UpdateLinkUi();
}
