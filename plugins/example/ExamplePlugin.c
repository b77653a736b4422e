/* A complete Telvanta plug-in, small enough to copy as the start of a new
 * one. It stands for the program in `appPath` (the phone lists it under
 * the plug-in's name and starts that program when it is not running) and
 * answers every phone command with the number of commands it has had and a
 * short text.
 *
 * Build (see docs/plugins.md):
 *     cc -std=c11 -shared -fPIC -I<telvanta source>/plugins/sdk \
 *        -o example-plugin.so ExamplePlugin.c
 * and put the .so anywhere below the "plugin/" folder of the program folder.
 */
#include <string.h>

#include "TelvantaPlugin.h"

/* The phone reaches IDs 201 to 255; 202 is the media-player plug-in's. */
#define EXAMPLE_ID 230

static unsigned commandsSeen;

/* Texts are UTF-16 units ending with a zero inside their field; this
 * copies plain ASCII and always leaves room for the zero. */
static void PutText(uint16_t* field, size_t units, const char* text) {
    size_t i = 0;
    for (; i + 1 < units && text[i] != '\0'; ++i) field[i] = (unsigned char)text[i];
    field[i] = 0;
}

PluginInfo Plugin_Info(void) {
    PluginInfo info;
    memset(&info, 0, sizeof info);
    info.id = EXAMPLE_ID;
    PutText(info.name, TELVANTA_PLUGIN_NAME_UNITS, "Example");
    PutText(info.description, TELVANTA_PLUGIN_DESCRIPTION_UNITS,
            "Counts the phone's commands. A starting point for new plug-ins.");
    PutText(info.remark, TELVANTA_PLUGIN_REMARK_UNITS, "Example plug-in");
    PutText(info.appPath, TELVANTA_PLUGIN_PATH_UNITS, "/usr/bin/xterm");
    return info;
}

PluginResult Plugin_Access(PluginRequest request) {
    PluginResult result;
    memset(&result, 0, sizeof result);
    if (request.kind == TELVANTA_PLUGIN_RELEASE) {
        /* Unloaded next: free what the plug-in holds. */
        commandsSeen = 0;
        return result;
    }
    ++commandsSeen;
    result.handled = TELVANTA_PLUGIN_HANDLED;
    result.values[0] = (uint8_t)commandsSeen;
    PutText(result.text, TELVANTA_PLUGIN_TEXT_UNITS, "Hello from the example plug-in");
    return result;
}
