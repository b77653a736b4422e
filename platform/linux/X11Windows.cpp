#include "platform/linux/X11Windows.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/Utf8.h"
#include "platform/linux/X11Connection.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// An error reply means the window is gone; it is only freed, never shown.
template <typename T, typename Cookie, typename Fetch>
XcbReply<T> TakeReply(xcb_connection_t* connection, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<T> reply(fetch(connection, cookie, &error));
    std::free(error);
    return reply;
}

XcbReply<xcb_get_property_reply_t> TakeProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    return TakeReply<xcb_get_property_reply_t>(connection, cookie, xcb_get_property_reply);
}

constexpr uint32_t kWmStateNormal = 1;
constexpr uint32_t kWmStateIconic = 3;
// Long enough for any title a person would read (in 32-bit units).
constexpr uint32_t kMaxTextUnits = 1024;

std::optional<uint32_t> FirstCardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    if (xcb_get_property_value_length(reply) < 4) return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply));
}

std::vector<uint32_t> Cardinals(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (!reply || reply->type != type || reply->format != 32) return {};
    const int bytes = xcb_get_property_value_length(reply);
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(values, values + std::max(bytes, 0) / 4);
}

// The longest window or atom list read from the root, in 32-bit units.
constexpr uint32_t kMaxListValues = 4096;

// The bytes of an 8-bit property; nullopt when it is absent or not text.
std::optional<std::string_view> TextBytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const int length = xcb_get_property_value_length(reply);
    return std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(std::max(length, 0)));
}

std::u16string Latin1ToUtf16(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) text.push_back(static_cast<unsigned char>(byte));
    return text;
}

}  // namespace

X11Windows::X11Windows(X11Connection& connection) : m_connection(connection) {
    if (!connection.IsOpen()) return;
    m_pConnection = connection.Get();
    m_resourceIdMask = xcb_get_setup(m_pConnection)->resource_id_mask;
    connection.PrefetchAtoms({"WM_STATE", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_NET_SUPPORTING_WM_CHECK",
                              "_NET_SUPPORTED", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"});
    m_wmState = connection.Atom("WM_STATE");
    m_netWmPid = connection.Atom("_NET_WM_PID");
    m_netWmName = connection.Atom("_NET_WM_NAME");
    m_utf8String = connection.Atom("UTF8_STRING");
    m_wmCheck = connection.Atom("_NET_SUPPORTING_WM_CHECK");
    m_netSupported = connection.Atom("_NET_SUPPORTED");
    m_clientListStacking = connection.Atom("_NET_CLIENT_LIST_STACKING");
    m_clientList = connection.Atom("_NET_CLIENT_LIST");
    DetectClientIds();
    m_listener = connection.AddEventListener([this](const xcb_generic_event_t& event) { NoteEvent(event); });
    // Windows made, destroyed, mapped and restacked under the root, and the
    // root's properties (the window manager's client list).
    const uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_pConnection, connection.Root(), XCB_CW_EVENT_MASK, &rootEvents);
    xcb_flush(m_pConnection);
}

X11Windows::~X11Windows() {
    if (m_listener != 0) m_connection.RemoveEventListener(m_listener);
    if (m_sync) xcb_discard_reply(m_pConnection, m_sync->sequence);
}

void X11Windows::NoteEvent(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
            m_bTableStale = true;
            break;
        case XCB_PROPERTY_NOTIFY: {
            const xcb_atom_t atom = reinterpret_cast<const xcb_property_notify_event_t&>(event).atom;
            if (atom == m_wmState || atom == m_netWmPid || atom == m_clientListStacking || atom == m_clientList ||
                atom == m_wmCheck || atom == m_netSupported) {
                m_bTableStale = true;
            }
            break;
        }
        default:
            break;
    }
}

void X11Windows::WatchWindows(const std::vector<xcb_window_t>& order) {
    // Unchecked: a window that is already gone answers with an error that
    // the connection drops.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    std::unordered_set<xcb_window_t> now(order.begin(), order.end());
    for (const xcb_window_t window : order) {
        if (m_watched.insert(window).second) {
            xcb_change_window_attributes(m_pConnection, window, XCB_CW_EVENT_MASK, &events);
        }
    }
    std::erase_if(m_watched, [&](xcb_window_t window) { return now.count(window) == 0; });
}

void X11Windows::DetectClientIds() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_pConnection, &xcb_res_id);
    if (!extension || !extension->present) return;
    const auto version = TakeReply<xcb_res_query_version_reply_t>(
        m_pConnection, xcb_res_query_version(m_pConnection, 1, 2), xcb_res_query_version_reply);
    m_bHasClientIds =
        version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

bool X11Windows::ListTopLevelWindows(std::vector<TopLevelWindow>& windows) {
    StartListing();
    return FinishListing(windows);
}

void X11Windows::StartListing() {
    // A listing started and never finished leaves no replies behind.
    if (m_listing.started) {
        if (m_listing.owners) xcb_discard_reply(m_pConnection, m_listing.owners->sequence);
        for (const xcb_get_window_attributes_cookie_t cookie : m_listing.attributes)
            xcb_discard_reply(m_pConnection, cookie.sequence);
    }
    if (m_sync) xcb_discard_reply(m_pConnection, m_sync->sequence);
    m_sync.reset();
    m_listing = Listing{};
    if (!m_pConnection || xcb_connection_has_error(m_pConnection)) return;
    m_connection.PumpEvents();
    if (m_bHasTable && !m_bTableStale) {
        // The table may still be current: one round trip tells, as every
        // event the server sent before answering has then arrived.
        m_sync = xcb_get_input_focus(m_pConnection);
        xcb_flush(m_pConnection);
        m_listing.started = true;
        return;
    }
    StartFullListing();
}

void X11Windows::StartFullListing() {
    // Marked current before the questions go out: an event about a change
    // made while they are answered marks it out of date again.
    m_bTableStale = false;
    ++m_nFullListings;
    m_listing.started = true;
    m_listing.order = StackingFrontToBack();
    // Events about every listed window from here on, asked before what is
    // read of them, so that no change falls between the two.
    WatchWindows(m_listing.order);
    // Every request of a round goes out before any of its replies is
    // awaited. This round asks what every window needs: its owner (one
    // X-Resource question for all clients) and its attributes.
    m_listing.owners = RequestOwners(m_listing.order);
    m_listing.attributes.reserve(m_listing.order.size());
    for (const xcb_window_t window : m_listing.order)
        m_listing.attributes.push_back(xcb_get_window_attributes(m_pConnection, window));
    // Sent now, so the server works on them while the caller does.
    xcb_flush(m_pConnection);
}

bool X11Windows::FinishListing(std::vector<TopLevelWindow>& windows) {
    windows.clear();
    if (!m_listing.started) return false;
    if (m_sync) {
        const xcb_get_input_focus_cookie_t cookie = *m_sync;
        m_sync.reset();
        std::free(xcb_get_input_focus_reply(m_pConnection, cookie, nullptr));
        m_connection.PumpEvents();
        if (!m_bTableStale && !xcb_connection_has_error(m_pConnection)) {
            m_listing = Listing{};
            windows = m_table;
            return true;
        }
        // Something changed: the whole listing after all.
        m_listing = Listing{};
        StartFullListing();
    }
    const bool listed = FinishFullListing(windows);
    m_bHasTable = listed;
    if (listed) m_table = windows;
    return listed;
}

bool X11Windows::FinishFullListing(std::vector<TopLevelWindow>& windows) {
    const Listing listing = std::move(m_listing);
    m_listing = Listing{};
    const std::vector<xcb_window_t>& order = listing.order;
    const std::vector<xcb_get_window_attributes_cookie_t>& attributeCookies = listing.attributes;
    const ClientPids pids = CollectOwners(listing.owners);

    std::vector<PendingWindow> pending;
    pending.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto attributes = TakeReply<xcb_get_window_attributes_reply_t>(m_pConnection, attributeCookies[i],
                                                                              xcb_get_window_attributes_reply);
        if (!attributes) continue;  // it vanished meanwhile
        // Menus, tooltips and other pop-ups bypass the window manager; they
        // are not windows the user switches to.
        if (attributes->override_redirect) continue;
        PendingWindow window;
        window.window = order[i];
        window.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        if (const auto pid = pids.find(ClientOf(order[i])); pid != pids.end()) window.ownerPid = pid->second;
        pending.push_back(window);
    }

    // The second round only where the first left the answer open: WM_STATE
    // for an unmapped window (minimised, or on another desktop), _NET_WM_PID
    // for a window whose client the server could not trace.
    for (PendingWindow& window : pending) {
        if (!window.mapped) {
            window.wmState = xcb_get_property(m_pConnection, 0, window.window, m_wmState, m_wmState, 0, 2);
            window.askedWmState = true;
        }
        if (!window.ownerPid) {
            window.netWmPid =
                xcb_get_property(m_pConnection, 0, window.window, m_netWmPid, XCB_ATOM_CARDINAL, 0, 1);
            window.askedNetWmPid = true;
        }
    }
    windows.reserve(pending.size());
    for (const PendingWindow& window : pending) {
        TopLevelWindow result;
        if (CollectWindow(window, result)) windows.push_back(result);
    }
    return !xcb_connection_has_error(m_pConnection);
}

std::vector<xcb_window_t> X11Windows::StackingFrontToBack() {
    // A window manager puts the client windows into frames of its own, so the
    // root's children would be its frames; its stacking list names the
    // clients, bottom first. Whether a live manager offers that list takes
    // two rounds (its check window names itself), so everything that may be
    // needed goes out at once.
    const xcb_window_t root = m_connection.Root();
    const xcb_get_property_cookie_t check =
        xcb_get_property(m_pConnection, 0, root, m_wmCheck, XCB_ATOM_WINDOW, 0, 1);
    const xcb_get_property_cookie_t supported =
        xcb_get_property(m_pConnection, 0, root, m_netSupported, XCB_ATOM_ATOM, 0, kMaxListValues);
    const xcb_get_property_cookie_t stacking =
        xcb_get_property(m_pConnection, 0, root, m_clientListStacking, XCB_ATOM_WINDOW, 0, kMaxListValues);
    const xcb_query_tree_cookie_t tree = xcb_query_tree(m_pConnection, root);

    const auto checkReply = TakeProperty(m_pConnection, check);
    const auto supportedReply = TakeProperty(m_pConnection, supported);
    const auto stackingReply = TakeProperty(m_pConnection, stacking);
    const auto treeReply = TakeReply<xcb_query_tree_reply_t>(m_pConnection, tree, xcb_query_tree_reply);

    const std::optional<uint32_t> manager = FirstCardinal(checkReply.get(), XCB_ATOM_WINDOW);
    const std::vector<uint32_t> supportedAtoms = Cardinals(supportedReply.get(), XCB_ATOM_ATOM);
    std::vector<xcb_window_t> stackingWindows = Cardinals(stackingReply.get(), XCB_ATOM_WINDOW);
    const bool offered = manager && *manager != XCB_NONE && !stackingWindows.empty() &&
                         std::find(supportedAtoms.begin(), supportedAtoms.end(), m_clientListStacking) !=
                             supportedAtoms.end();
    if (offered) {
        // A list left on the root by a manager that has since ended does
        // not count: the live manager's window names itself.
        const auto itself = TakeProperty(
            m_pConnection, xcb_get_property(m_pConnection, 0, *manager, m_wmCheck, XCB_ATOM_WINDOW, 0, 1));
        if (FirstCardinal(itself.get(), XCB_ATOM_WINDOW) == manager) {
            std::reverse(stackingWindows.begin(), stackingWindows.end());
            return stackingWindows;
        }
    }
    if (!treeReply) return {};
    const xcb_window_t* children = xcb_query_tree_children(treeReply.get());
    const int count = xcb_query_tree_children_length(treeReply.get());
    // The server lists the children bottom first.
    return std::vector<xcb_window_t>(std::make_reverse_iterator(children + count),
                                     std::make_reverse_iterator(children));
}

std::optional<xcb_res_query_client_ids_cookie_t> X11Windows::RequestOwners(const std::vector<xcb_window_t>& windows) {
    if (!m_bHasClientIds || windows.empty()) return std::nullopt;
    // One question per client, not per window: the request stays small
    // however many windows a client has.
    std::vector<xcb_res_client_id_spec_t> specs;
    std::unordered_set<uint32_t> asked;
    for (const xcb_window_t window : windows) {
        if (!asked.insert(ClientOf(window)).second) continue;
        specs.push_back({window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID});
    }
    return xcb_res_query_client_ids(m_pConnection, static_cast<uint32_t>(specs.size()), specs.data());
}

X11Windows::ClientPids X11Windows::CollectOwners(std::optional<xcb_res_query_client_ids_cookie_t> cookie) {
    ClientPids pids;
    if (!cookie) return pids;
    const auto reply =
        TakeReply<xcb_res_query_client_ids_reply_t>(m_pConnection, *cookie, xcb_res_query_client_ids_reply);
    if (!reply) return pids;
    // A client on another machine, or one the server cannot trace, has no
    // entry; its windows fall back to _NET_WM_PID.
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        const xcb_res_client_id_value_t* value = it.data;
        if (!(value->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
        if (xcb_res_client_id_value_value_length(value) < 1) continue;
        pids[ClientOf(value->spec.client)] = xcb_res_client_id_value_value(value)[0];
    }
    return pids;
}

bool X11Windows::CollectWindow(const PendingWindow& pending, TopLevelWindow& result) {
    // Both replies are taken even when the first already failed, so none is
    // left waiting in the connection.
    XcbReply<xcb_get_property_reply_t> wmState, netWmPid;
    if (pending.askedWmState) wmState = TakeProperty(m_pConnection, pending.wmState);
    if (pending.askedNetWmPid) netWmPid = TakeProperty(m_pConnection, pending.netWmPid);
    // An error reply: the window vanished meanwhile.
    if ((pending.askedWmState && !wmState) || (pending.askedNetWmPid && !netWmPid)) return false;

    result.handle = pending.window;
    // Without a window manager nobody sets WM_STATE, so being mapped counts
    // on its own; with one, a minimised window is unmapped yet Iconic.
    // Mapped below an unmapped frame (another virtual desktop) still counts.
    if (pending.mapped) {
        result.visible = true;
    } else {
        const std::optional<uint32_t> state = FirstCardinal(wmState.get(), m_wmState);
        result.visible = state == kWmStateNormal || state == kWmStateIconic;
    }
    result.ownerPid = pending.ownerPid ? *pending.ownerPid
                                       : FirstCardinal(netWmPid.get(), XCB_ATOM_CARDINAL).value_or(0);
    return true;
}

std::u16string X11Windows::GetWindowTitle(WindowHandle window) {
    if (!m_pConnection || window == kNoWindow) return {};
    const xcb_get_property_cookie_t netName =
        xcb_get_property(m_pConnection, 0, window, m_netWmName, m_utf8String, 0, kMaxTextUnits);
    const xcb_get_property_cookie_t name =
        xcb_get_property(m_pConnection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTextUnits);
    const auto netNameReply = TakeProperty(m_pConnection, netName);
    const auto nameReply = TakeProperty(m_pConnection, name);
    if (netNameReply && netNameReply->type == m_utf8String) {
        if (const auto bytes = TextBytes(netNameReply.get())) return Utf8ToUtf16(*bytes);
    }
    const std::optional<std::string_view> bytes = TextBytes(nameReply.get());
    if (!bytes) return {};
    // Some programs put UTF-8 into WM_NAME and say so by its type.
    return nameReply->type == m_utf8String ? Utf8ToUtf16(*bytes) : Latin1ToUtf16(*bytes);
}

std::u16string X11Windows::GetWindowClass(WindowHandle window) {
    if (!m_pConnection || window == kNoWindow) return {};
    const auto reply = TakeProperty(m_pConnection, xcb_get_property(m_pConnection, 0, window, XCB_ATOM_WM_CLASS,
                                                                    XCB_ATOM_STRING, 0, kMaxTextUnits));
    const std::optional<std::string_view> bytes = TextBytes(reply.get());
    if (!bytes) return {};
    // "instance\0class\0"
    const std::size_t split = bytes->find('\0');
    const std::string_view instance = bytes->substr(0, split);
    std::string_view windowClass;
    if (split != std::string_view::npos) {
        windowClass = bytes->substr(split + 1);
        windowClass = windowClass.substr(0, windowClass.find('\0'));
    }
    return Latin1ToUtf16(windowClass.empty() ? instance : windowClass);
}
