#ifndef TAMSEL_TAL_BMS_OPTIONS_H
#define TAMSEL_TAL_BMS_OPTIONS_H
/*
 * The button and link records of an operator message, handed unchanged to the application's
 * TalBmsCallback (tal_api.h). Fixed-size, NUL-terminated texts; owned by the engine and valid
 * only during the callback. Plain C so that the exported header's users can include it.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a button does when the user presses it. */
enum {
    TalBmsActionLogin = 0,   /* log in without this message (TalLogin) */
    TalBmsActionCancel = 1,
    TalBmsActionUrl = 2,     /* TalBmsContinue with the button's url and postData */
    TalBmsActionPopup = 3
};

struct TalBmsButtonOption {
    char label[2048];
    int32_t action;
    char url[4096];
    char postData[4096];
};

struct TalBmsLinkOption {
    char label[2048];
    char url[4096];
};

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_TAL_BMS_OPTIONS_H */
