#include "platform/linux/LogindPowerService.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>

#include <cstdlib>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// A private connection for one action. The actions are rare and the bus may
// have been restarted since the last one; a connection of our own also
// never disturbs the shared ones a desktop shell may be using.
class ActionConnection {
public:
    explicit ActionConnection(const std::string& busAddress)
        : m_connection(busAddress.empty()
                           ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, Name())
                           : QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                           Name())) {}
    ~ActionConnection() { QDBusConnection::disconnectFromBus(Name()); }
    ActionConnection(const ActionConnection&) = delete;
    ActionConnection& operator=(const ActionConnection&) = delete;

    // The reply, or an error message when there was none in time (not
    // connected at all, the name not owned, the time-out).
    QDBusMessage Call(const QDBusMessage& call, int timeoutMs) const {
        return m_connection.call(call, QDBus::Block, timeoutMs);
    }

private:
    static QString Name() { return QStringLiteral("telvanta-logind"); }

    QDBusConnection m_connection;
};

bool Succeeded(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDBusMessage ManagerCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, method);
}

}  // namespace

bool LogindPowerService::CallManagerAction(const char* method) {
    ActionConnection bus(m_busAddress);
    QDBusMessage call = ManagerCall(QString::fromLatin1(method));
    // Not interactive: nobody sits at an authorisation dialog for a phone.
    call << false;
    return Succeeded(bus.Call(call, m_timeoutMs));
}

bool LogindPowerService::PowerOff() { return CallManagerAction("PowerOff"); }
bool LogindPowerService::Reboot() { return CallManagerAction("Reboot"); }
bool LogindPowerService::Hibernate() { return CallManagerAction("Hibernate"); }

bool LogindPowerService::TerminateOwnSession() {
    ActionConnection bus(m_busAddress);
    const char* sessionId = std::getenv("XDG_SESSION_ID");
    if (sessionId != nullptr && *sessionId != '\0') {
        QDBusMessage call = ManagerCall(QStringLiteral("TerminateSession"));
        call << QString::fromLocal8Bit(sessionId);
        return Succeeded(bus.Call(call, m_timeoutMs));
    }

    // Started without the login's environment (by a service manager, say):
    // logind knows which session our process belongs to.
    QDBusMessage lookup = ManagerCall(QStringLiteral("GetSessionByPID"));
    lookup << static_cast<uint>(getpid());
    const QDBusMessage found = bus.Call(lookup, m_timeoutMs);
    if (!Succeeded(found) || found.arguments().size() != 1) return false;
    const QVariant& session = found.arguments().constFirst();
    if (session.metaType() != QMetaType::fromType<QDBusObjectPath>()) return false;
    const QString path = session.value<QDBusObjectPath>().path();
    const QDBusMessage terminate = QDBusMessage::createMethodCall(
        kService, path, kSessionInterface, QStringLiteral("Terminate"));
    return Succeeded(bus.Call(terminate, m_timeoutMs));
}
