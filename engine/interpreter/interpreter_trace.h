#pragma once
// Trace call sites of the interpreter: module "INT"; event types kTraceInformation,
// kTraceError and kTraceAll (function exit markers) of the foundation tracer. Nothing is
// formatted while no listener is registered (tracing off), which keeps the per-command cost low.

#include "foundation/tracer.h"

#define INT_TRACE(code, type, ...)                                 \
    do {                                                           \
        if (QV::Tracer::GetInstance()->ListenerCount() > 0) {      \
            QV_TRACE(code, "INT", type, __VA_ARGS__);              \
        }                                                          \
    } while (0)

// The per-command tracer of a handler, named `tracer`.
#define INT_TOKEN_TRACER(token) VUdOdaInterpreter::TokenTracer tracer(__FILE__, __LINE__, *this, (token))
