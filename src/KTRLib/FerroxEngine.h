// The exported C interface of libFerroxEngine.
//
// Every function here may be called from any host thread unless its comment
// says otherwise; render and findClosestPoint must run on the thread that
// owns the host's OpenGL context. No C++ exception ever leaves a function.
// Clouds are addressed by the id their loader returned; an id that no open
// cloud holds makes a call do nothing and return its zero value.
#ifndef FERROX_ENGINE_H
#define FERROX_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(FERROX_BUILDING_ENGINE)
#define FERROX_API __attribute__((visibility("default")))
#else
#define FERROX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- lifecycle ------------------------------------------------------------
// The engine state is built when the library loads; initEngine only answers.
FERROX_API int initEngine(void);
// Aborts a running upload, closes every cloud, then closes and joins the
// processing, disk, build and camera pools. A second call prints the same
// lines and returns at once.
FERROX_API void shutdownEngine(void);
// Aborts a running upload and closes every open cloud; the engine stays usable.
FERROX_API void reset(void);

// ---- loading and closing --------------------------------------------------

// ---- header ---------------------------------------------------------------

// ---- per-cloud settings and queries ---------------------------------------

// ---- tree and node queries ------------------------------------------------

// ---- camera and cache callback --------------------------------------------

// ---- rendering, clip box, plane shader, class colours, screenshots --------

// ---- network streaming ----------------------------------------------------

// ---- building -------------------------------------------------------------

#ifdef __cplusplus
}
#endif

#endif
