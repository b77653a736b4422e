/* The contract between Telvanta and a plug-in library.
 *
 * A plug-in is a shared object placed anywhere below the "plugin/" folder of
 * Telvanta's program folder; any file whose path below that folder contains
 * ".so" is tried. It exports two functions with C linkage, under exactly
 * these names:
 *
 *     PluginInfo   Plugin_Info(void);
 *     PluginResult Plugin_Access(PluginRequest request);
 *
 * Both records travel by value. The layouts are fixed: Telvanta reads them
 * byte by byte at the offsets checked at the end of this header, so a plug-in
 * built with any compiler for the same machine fits. Integers are
 * little-endian; texts are UTF-16 code units ending with a zero unit inside
 * their field.
 *
 * Plugin_Info is called once, right after the library is loaded. Plugin_Access
 * is called on Telvanta's main thread for every phone command for the
 * plug-in's ID, and once with kind TELVANTA_PLUGIN_RELEASE just before the
 * library is unloaded. The program waits for each call: answer quickly and
 * never block for long (use short time-outs on anything that can hang).
 *
 * This header is plain C (C99 and later) and C++; it needs nothing but the
 * standard headers below. docs/plugins.md shows a complete example.
 */
#ifndef TELVANTA_PLUGIN_H
#define TELVANTA_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a PluginRequest asks for (its `kind`). */
#define TELVANTA_PLUGIN_RELEASE 1u /* the library is about to be unloaded */
#define TELVANTA_PLUGIN_COMMAND 2u /* a phone command */

/* PluginResult.handled when the plug-in answered; any other value means not. */
#define TELVANTA_PLUGIN_HANDLED 1u

#define TELVANTA_PLUGIN_NAME_UNITS 32
#define TELVANTA_PLUGIN_DESCRIPTION_UNITS 100
#define TELVANTA_PLUGIN_REMARK_UNITS 100
#define TELVANTA_PLUGIN_PATH_UNITS 255
#define TELVANTA_PLUGIN_TEXT_UNITS 128
#define TELVANTA_PLUGIN_MAX_ITEMS 41

/* What the plug-in tells about itself. Fill `id` to `appPath`; the fields
 * after it belong to Telvanta, which ignores what a plug-in puts there. */
typedef struct PluginInfo {
    uint8_t id;       /* program number the phone uses: 201 to 255 */
    uint8_t reserved; /* zero */
    uint16_t name[TELVANTA_PLUGIN_NAME_UNITS];               /* shown to the user and the phone */
    uint16_t description[TELVANTA_PLUGIN_DESCRIPTION_UNITS]; /* three lines of information */
    uint16_t remark[TELVANTA_PLUGIN_REMARK_UNITS];           /* one line of information */
    uint16_t appPath[TELVANTA_PLUGIN_PATH_UNITS]; /* absolute path of the program it drives */
    /* Telvanta's own bookkeeping: */
    uint32_t windowHandles[5];
    uint32_t windowCount;
    uint32_t currentWindow;
    uint32_t largeIcon;
    uint32_t smallIcon;
} PluginInfo;

/* One call of Plugin_Access. */
typedef struct PluginRequest {
    uint32_t kind;     /* TELVANTA_PLUGIN_RELEASE or TELVANTA_PLUGIN_COMMAND */
    uint8_t prog;      /* the plug-in's ID */
    uint8_t command;   /* what the phone asks for */
    uint8_t param;     /* the phone's first parameter */
    uint8_t param2;    /* the phone's second parameter */
    uint32_t reserved; /* zero */
    uint32_t window;   /* X11 id of the driven program's current window; 0 when none */
} PluginRequest;

/* One item of a list answer. */
typedef struct PluginListItem {
    int32_t number;
    uint16_t text[TELVANTA_PLUGIN_TEXT_UNITS];
} PluginListItem;

/* The answer of Plugin_Access. Start from all zeros and fill what the
 * command needs: small numbers in `values`, a text in `text`, a list in
 * `itemCount` and `items`. */
typedef struct PluginResult {
    uint8_t handled; /* TELVANTA_PLUGIN_HANDLED when answered */
    uint8_t reserved1[7];
    uint8_t values[3];
    uint8_t reserved2;
    uint16_t text[TELVANTA_PLUGIN_TEXT_UNITS];
    int32_t itemCount; /* 0 to TELVANTA_PLUGIN_MAX_ITEMS */
    PluginListItem items[TELVANTA_PLUGIN_MAX_ITEMS];
} PluginResult;

/* The two exports. Declared here so that a C++ plug-in defines them with C
 * linkage, and exported even from a library built with -fvisibility=hidden. */
#define TELVANTA_PLUGIN_EXPORT __attribute__((visibility("default")))
TELVANTA_PLUGIN_EXPORT PluginInfo Plugin_Info(void);
TELVANTA_PLUGIN_EXPORT PluginResult Plugin_Access(PluginRequest request);

typedef PluginInfo (*PluginInfoFunction)(void);
typedef PluginResult (*PluginAccessFunction)(PluginRequest request);

#define TELVANTA_PLUGIN_INFO_EXPORT "Plugin_Info"
#define TELVANTA_PLUGIN_ACCESS_EXPORT "Plugin_Access"

/* The byte layout is the contract: a compiler that lays the records out any
 * other way must fail here rather than build a plug-in that misreads. */
#ifdef __cplusplus
#define TELVANTA_PLUGIN_LAYOUT(condition, what) static_assert(condition, what)
#else
#define TELVANTA_PLUGIN_LAYOUT(condition, what) _Static_assert(condition, what)
#endif

TELVANTA_PLUGIN_LAYOUT(sizeof(PluginInfo) == 1012, "PluginInfo is 1012 bytes");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, id) == 0, "PluginInfo.id");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, name) == 2, "PluginInfo.name");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, description) == 66, "PluginInfo.description");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, remark) == 266, "PluginInfo.remark");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, appPath) == 466, "PluginInfo.appPath");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, windowHandles) == 976, "PluginInfo.windowHandles");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, windowCount) == 996, "PluginInfo.windowCount");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, currentWindow) == 1000, "PluginInfo.currentWindow");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, largeIcon) == 1004, "PluginInfo.largeIcon");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginInfo, smallIcon) == 1008, "PluginInfo.smallIcon");

TELVANTA_PLUGIN_LAYOUT(sizeof(PluginRequest) == 16, "PluginRequest is 16 bytes");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, kind) == 0, "PluginRequest.kind");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, prog) == 4, "PluginRequest.prog");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, command) == 5, "PluginRequest.command");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, param) == 6, "PluginRequest.param");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, param2) == 7, "PluginRequest.param2");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, reserved) == 8, "PluginRequest.reserved");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginRequest, window) == 12, "PluginRequest.window");

TELVANTA_PLUGIN_LAYOUT(sizeof(PluginListItem) == 260, "PluginListItem is 260 bytes");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginListItem, number) == 0, "PluginListItem.number");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginListItem, text) == 4, "PluginListItem.text");

TELVANTA_PLUGIN_LAYOUT(sizeof(PluginResult) == 10932, "PluginResult is 10932 bytes");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginResult, handled) == 0, "PluginResult.handled");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginResult, values) == 8, "PluginResult.values");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginResult, text) == 12, "PluginResult.text");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginResult, itemCount) == 268, "PluginResult.itemCount");
TELVANTA_PLUGIN_LAYOUT(offsetof(PluginResult, items) == 272, "PluginResult.items");

#undef TELVANTA_PLUGIN_LAYOUT

#ifdef __cplusplus
}
#endif

#endif /* TELVANTA_PLUGIN_H */
