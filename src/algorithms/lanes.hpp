#pragma once
// Four-lane single-precision steps for the tensor kernels.
//
// Each backend is a struct of static functions over its own vector type:
//   load(p)      four consecutive floats from p (no alignment needed)
//   store(p, v)  four floats to p
//   add, mul     lane by lane
//   splat(x)     x in all four lanes
//   sum(v)       the four lanes added as (v0 + v1) + (v2 + v3)
// Every operation is a plain IEEE single-precision operation per lane, so the
// backends give bit-identical results: NeonLanes on arm64, SseLanes on x86-64,
// PlainLanes everywhere (NativeLanes names the one the module uses).
//
// Bit-identical results also need every product rounded before it is added.
// GCC contracts a multiply feeding an add into one fused operation wherever
// the target has one (every arm64, x86-64 built for FMA), including through
// the intrinsics, which it implements as vector arithmetic. Code between
// MORVANTA_STRICT_FLOAT_BEGIN and MORVANTA_STRICT_FLOAT_END is compiled
// without contraction; GCC does not inline such functions into callers
// compiled with it, so the guarantee holds wherever they are called from.
// Clang contracts only within a single expression by default, and no
// function here multiplies and adds in one expression.

#if defined(__GNUC__) && !defined(__clang__)
#define MORVANTA_STRICT_FLOAT_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC optimize(\"fp-contract=off\")")
#define MORVANTA_STRICT_FLOAT_END _Pragma("GCC pop_options")
#else
#define MORVANTA_STRICT_FLOAT_BEGIN
#define MORVANTA_STRICT_FLOAT_END
#endif

// NEON only on 64-bit Arm: 32-bit Arm NEON flushes subnormals to zero, which
// would break agreement with the other backends.
#if defined(__aarch64__) && defined(__ARM_NEON)
#define MORVANTA_LANES_NEON 1
#include <arm_neon.h>
#elif defined(__x86_64__) || defined(_M_X64)
#define MORVANTA_LANES_SSE 1
#include <xmmintrin.h>
#endif

MORVANTA_STRICT_FLOAT_BEGIN

namespace morvanta::lanes {

struct PlainLanes {
    struct vec {
        float v[4];
    };

    static vec load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void store(float *p, vec a) {
        for (int l = 0; l < 4; ++l) {
            p[l] = a.v[l];
        }
    }
    static vec add(vec a, vec b) {
        vec r;
        for (int l = 0; l < 4; ++l) {
            r.v[l] = a.v[l] + b.v[l];
        }
        return r;
    }
    static vec mul(vec a, vec b) {
        vec r;
        for (int l = 0; l < 4; ++l) {
            r.v[l] = a.v[l] * b.v[l];
        }
        return r;
    }
    static vec splat(float x) { return {{x, x, x, x}}; }
    static float sum(vec a) { return (a.v[0] + a.v[1]) + (a.v[2] + a.v[3]); }
};

#if defined(MORVANTA_LANES_SSE)
struct SseLanes {
    using vec = __m128;

    static vec load(const float *p) { return _mm_loadu_ps(p); }
    static void store(float *p, vec a) { _mm_storeu_ps(p, a); }
    static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
    static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
    static vec splat(float x) { return _mm_set1_ps(x); }
    static float sum(vec a) {
        // Lane 0 of pairs is v0 + v1 and lane 2 is v2 + v3 (operands in that
        // order, which matters only for which NaN payload survives).
        const vec pairs = _mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehl_ps(pairs, pairs)));
    }
};
using NativeLanes = SseLanes;
#elif defined(MORVANTA_LANES_NEON)
struct NeonLanes {
    using vec = float32x4_t;

    static vec load(const float *p) { return vld1q_f32(p); }
    static void store(float *p, vec a) { vst1q_f32(p, a); }
    static vec add(vec a, vec b) { return vaddq_f32(a, b); }
    static vec mul(vec a, vec b) { return vmulq_f32(a, b); }
    static vec splat(float x) { return vdupq_n_f32(x); }
    static float sum(vec a) {
        const float v0 = vgetq_lane_f32(a, 0);
        const float v1 = vgetq_lane_f32(a, 1);
        const float v2 = vgetq_lane_f32(a, 2);
        const float v3 = vgetq_lane_f32(a, 3);
        return (v0 + v1) + (v2 + v3);
    }
};
using NativeLanes = NeonLanes;
#else
using NativeLanes = PlainLanes;
#endif

}  // namespace morvanta::lanes

MORVANTA_STRICT_FLOAT_END
