// Creating and numbering the port objects: one fixed port, or a candidate for
// every COM number while the phone's port is searched for.

#include <string>

#include "core/TelvantaDlg.h"
#include "settings/OptionModels.h"

namespace {

constexpr int kReopenQuestionString = 114;
constexpr int kReopenCaptionString = 115;

}  // namespace

std::unique_ptr<CSerialPort> CTelvantaDlg::MakePort() {
    return std::make_unique<CSerialPort>(m_platform.serialPorts, m_platform.ui,
                                         LanguageString(kReopenQuestionString),
                                         LanguageString(kReopenCaptionString));
}

void CTelvantaDlg::SetDefaultPortSettings() {
    m_portOptions.portNumberText = PortNumberText(m_nPortNumber);
    m_portOptions.baudIndex = kDefaultBaudIndex;
    m_portOptions.byteSizeIndex = kDefaultByteSizeIndex;
    m_portOptions.parityIndex = kDefaultParityIndex;
    m_portOptions.stopBitsIndex = kDefaultStopBitsIndex;
    m_portOptions.handshaking = kDefaultHandshaking;
    if (m_pCurrentPort) {
        m_pCurrentPort->Configure(PortNumberFromText(m_portOptions.portNumberText),
                                  kDefaultBaudIndex, kDefaultByteSizeIndex, kDefaultParityIndex,
                                  kDefaultStopBitsIndex, kDefaultHandshaking);
    }
}

void CTelvantaDlg::CreatePortObjects() {
    if (m_bAutoSearch) {
        // No current port exists yet, so this only sets the dialog's values,
        // which every candidate then takes.
        SetDefaultPortSettings();
        const int comNumber = PortNumberFromText(m_portOptions.portNumberText);
        for (int i = 0; i < kCandidatePortCount; ++i) {
            std::unique_ptr<CSerialPort> candidate = MakePort();
            candidate->Configure(comNumber, m_portOptions.baudIndex, m_portOptions.byteSizeIndex,
                                 m_portOptions.parityIndex, m_portOptions.stopBitsIndex,
                                 m_portOptions.handshaking);
            m_candidatePorts.push_back(std::move(candidate));
        }
        return;
    }
    m_ownedCurrentPort = MakePort();
    m_pCurrentPort = m_ownedCurrentPort.get();
    SetDefaultPortSettings();
    UpdateLinkUi();
    PreparePorts();
}

void CTelvantaDlg::PreparePorts() {
    if (!m_bAutoSearch) {
        // The port is only numbered here; starting the link opens it.
        if (m_pCurrentPort) {
            m_pCurrentPort->SetPortNumber(PortNumberFromText(m_portOptions.portNumberText));
        }
        return;
    }
    m_portOptions.comList.clear();
    // From the last candidate to the first, so removing one never moves the
    // ones still to be visited; each is numbered by its place in the array.
    for (std::size_t i = m_candidatePorts.size(); i-- > 0;) {
        CSerialPort& candidate = *m_candidatePorts[i];
        const int comNumber = static_cast<int>(i) + 1;
        candidate.SetPortNumber(comNumber);
        if (candidate.Open()) {
            candidate.SetOpened(true);
            m_portOptions.comList.push_back(comNumber);
        } else if (&candidate != m_pCurrentPort) {
            // The port already in use is never destroyed under its user.
            m_candidatePorts.erase(m_candidatePorts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    m_bSearching = true;
    Report("searching COM1\u2013COM" + std::to_string(kCandidatePortCount) + " for the phone");
}
