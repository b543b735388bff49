/* The engine library's C interface.
 *
 * The launcher uses only the two registration entry points, as it would with
 * any in-process server. The audio path (a sound server module, a player)
 * loads the same library and runs audio through an engine instance: it reads
 * the configuration the launcher writes, follows rewrites of it on its own,
 * and never blocks the caller's audio thread.
 */
#ifndef NIMBO_EQENGINE_NIMBO_EQ_H_
#define NIMBO_EQENGINE_NIMBO_EQ_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define NIMBO_EQ_EXPORT __declspec(dllexport)
#else
#define NIMBO_EQ_EXPORT __attribute__((visibility("default")))
#endif

/* HRESULT: S_OK (0) on success. */
NIMBO_EQ_EXPORT int32_t DllRegisterServer(void);
NIMBO_EQ_EXPORT int32_t DllUnregisterServer(void);

typedef struct NimboEq NimboEq;

/* An engine for interleaved float audio of `channels` channels at
 * `sample_rate` Hz. `config_dir`: the folder holding config.txt, or NULL for
 * the folder named by the engine key's ConfigPath. `device`: the render
 * device's name for Device lines, or NULL. The configuration is watched for
 * changes every 250 ms. NULL on bad arguments or failure. */
NIMBO_EQ_EXPORT NimboEq* nimbo_eq_create(const char* config_dir, uint32_t channels, uint32_t sample_rate,
                                         const char* device);
/* Processes `frames` frames; `in` and `out` may be the same buffer. Real-time
 * safe: no allocation, no waiting. 0, or -1 on bad arguments. */
NIMBO_EQ_EXPORT int32_t nimbo_eq_process(NimboEq* eq, const float* in, float* out, uint32_t frames);
/* The fixed delay of the output, in frames. */
NIMBO_EQ_EXPORT uint32_t nimbo_eq_latency_frames(const NimboEq* eq);
/* Reads the configuration now instead of at the next watch. 0, or -1. */
NIMBO_EQ_EXPORT int32_t nimbo_eq_reload(NimboEq* eq);
NIMBO_EQ_EXPORT void nimbo_eq_destroy(NimboEq* eq);

#ifdef __cplusplus
}
#endif

#endif /* NIMBO_EQENGINE_NIMBO_EQ_H_ */
