/* A captive-network provider for tests: records every call in a log the test reads back. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char g_log[4096];

static void note(const char* text) {
    size_t used = strlen(g_log);
    if (used + strlen(text) + 2 >= sizeof(g_log)) return;
    if (used > 0) strcat(g_log, ";");
    strcat(g_log, text);
}

const char* fake_cn_log(void) { return g_log; }
void fake_cn_note(const char* text) { note(text); }
void fake_cn_reset(void) { g_log[0] = '\0'; }

unsigned char __CNSetSupportedSSIDs(const char* const* ssids, size_t count) {
    char line[1024] = "ssids:";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) strncat(line, ",", sizeof(line) - strlen(line) - 1);
        strncat(line, ssids[i], sizeof(line) - strlen(line) - 1);
    }
    note(line);
    /* A provider may refuse a list; the test names the refusal "Refused". */
    return count > 0 && strcmp(ssids[0], "Refused") == 0 ? 0 : 1;
}

unsigned char __CNMarkPortalOnline(const char* name) {
    note("online");
    return strcmp(name, "wlan0") == 0;
}

unsigned char __CNMarkPortalOffline(const char* name) {
    note("offline");
    return strcmp(name, "wlan0") == 0;
}

/* How many interfaces the provider lists: "wlan0", "wlan1", ... */
static size_t g_interfaceCount = 2;
void fake_cn_set_interface_count(size_t count) { g_interfaceCount = count; }

char** __CNCopySupportedInterfaces(void) {
    char** list = calloc(g_interfaceCount + 1, sizeof(char*));
    if (list == NULL) return NULL;
    for (size_t i = 0; i < g_interfaceCount; ++i) {
        char name[32];
        snprintf(name, sizeof name, "wlan%zu", i);
        list[i] = strdup(name);
    }
    return list;
}
