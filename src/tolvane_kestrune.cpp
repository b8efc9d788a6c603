// The exported tracking functions: checks, conversions between the host's records and the
// tracker's types, and the result mapping.
#include "tolvane_kestrune.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine.hpp"
#include "quv/base/alloc.hpp"
#include "quv/base/saturate.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/mempool/pool_hooks.hpp"
#include "run_func.hpp"

namespace kst {

// Turns a qor error code into a TLKST result. Codes outside the table's range give
// TLKST_ERR_UNKNOWN, which also keeps the index below within bounds.
MRESULT mapResult(int code) {
  if (code == 0) return TLKST_OK;
  if (code < qor::ERR_UNSPECIFIED || code > qor::ERR_OPENGL_API) return TLKST_ERR_UNKNOWN;
  // Codes -1000 to -964 in order.
  static const unsigned short kResults[37] = {
      5, 5, 4, 2, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // -1000 .. -985
      3, 5, 2, 2, 2, 2, 2, 3, 3, 3, 2, 5, 5, 5,        // -984 .. -971
      4097, 4096, 4104, 5, 5, 3, 5};                   // -970 .. -964
  // Code -1000 is entry 0, so -998 reads entry 2 and gives 4, TLKST_ERR_NO_MEMORY, and -970 reads
  // entry 30 and gives 4097. A new code needs its entry at the matching place.
  return kResults[code - qor::ERR_UNSPECIFIED];
}

}  // namespace kst

using kst::Engine;

#if UINTPTR_MAX == 0xFFFFFFFFu
// Seven fields of 4 bytes each; a change of field order or size stops the 32-bit build.
static_assert(sizeof(TLKST_VERSION) == 28, "TLKST_VERSION is 28 bytes on the 32-bit target");
static_assert(offsetof(TLKST_VERSION, version) == 16 && offsetof(TLKST_VERSION, buildDate) == 20 &&
                  offsetof(TLKST_VERSION, notice) == 24,
              "the version texts at 16, 20 and 24");
#endif

namespace {

const TLKST_VERSION kVersion = {0, 1, 0, 4, "Tolvane_Kestrune_1.0.12021.4 (Dec 14 2016 15:20:38)", "12/14/2016",
                                "Kestrune planar target tracker"};

// Whole numbers up to 16777216 in size convert to float exactly, so ordinary pixel coordinates
// lose nothing.
qor::Quad toQuad(const MQUAD& m) {
  qor::Quad q;
  const MLong v[8] = {m.x0, m.y0, m.x1, m.y1, m.x2, m.y2, m.x3, m.y3};
  for (int i = 0; i < 4; ++i) q[i] = qor::Point2f(float(v[2 * i]), float(v[2 * i + 1]));
  return q;
}

MQUAD toRecord(const qor::Quad& q) {
  MQUAD m;
  m.x0 = qor::roundHalfAway(double(q[0].x));
  m.y0 = qor::roundHalfAway(double(q[0].y));
  m.x1 = qor::roundHalfAway(double(q[1].x));
  m.y1 = qor::roundHalfAway(double(q[1].y));
  m.x2 = qor::roundHalfAway(double(q[2].x));
  m.y2 = qor::roundHalfAway(double(q[2].y));
  m.x3 = qor::roundHalfAway(double(q[3].x));
  m.y3 = qor::roundHalfAway(double(q[3].y));
  return m;
}

}  // namespace

extern "C" {

// *engineOut ends up holding either an engine whose init succeeded or null. When engineOut itself
// is null, runFunc gets a null pointer, as the lambda writes through engineOut and must not run
// then.
MRESULT TLKST_Initial(MHandle memoryPool, void** engineOut, MLong width, MLong height) {
  Engine* engine = nullptr;
  const MRESULT r = kst::runFunc(
      __func__, engineOut ? &engine : nullptr,
      [&](Engine*&) {
        *engineOut = nullptr;
        // Refused before the allocator is touched: the live engine's memory must go back to the
        // allocator that gave it.
        if (Engine::registered()) {
          qor::error(qor::ERR_BAD_INVOKE_LOGIC, __func__, __FILE__, __LINE__,
                     "Please destory previous tracking engine before creating new one.");
          return;
        }
        // The pool goes in before create, so that the engine's own memory can come from it.
        if (memoryPool) qor::setMemoryManager(qor::poolAlloc, qor::poolFree, memoryPool);
        engine = Engine::create(width, height);
        if (!engine) return;
        bool ready = false;
        try {
          ready = engine->init();
        } catch (...) {
          // The half-made engine is released before the exception moves on to runFunc. destroy
          // takes the address of engine, because that pointer is handed to the caller below.
          Engine::destroy(&engine);
          throw;
        }
        if (!ready) Engine::destroy(&engine);
      },
      false, false);
  if (engineOut) *engineOut = engine;
  return r;
}

MRESULT TLKST_SetTrackingRegion(TLKST_ENGINE handle, MQUAD region) {
  Engine* engine = static_cast<Engine*>(handle);
  return kst::runFunc(__func__, &engine, [&](Engine* e) { e->set(toQuad(region)); }, true, true);
}

MRESULT TLKST_Tracking(TLKST_ENGINE handle, const TLVLOFFSCREEN* image, MQUAD* result, TLKST_FNPROGRESS,
                       MVoid*) {
  Engine* engine = static_cast<Engine*>(handle);
  return kst::runFunc(
      __func__, &engine,
      [&](Engine* e) {
        // Both pointers are checked before the record is touched, so a null image leaves *result
        // as the caller passed it.
        if (!image) {
          qor::error(qor::ERR_NULL_POINTER, __func__, __FILE__, __LINE__, "Null frame buffer pointer");
          return;
        }
        if (!result) {
          qor::error(qor::ERR_NULL_POINTER, __func__, __FILE__, __LINE__, "Null result struct pointer");
          return;
        }
        // The caller's corners are read and then replaced by the engine's own; every failure
        // from here on leaves the record all zero.
        qor::Quad quad = toQuad(*result);
        std::memset(result, 0, sizeof *result);
        // Grey is refused by itself, besides the formats that isKnown does not recognise.
        if (image->format == qor::FourccUtils::GRAY || !qor::FourccUtils::isKnown(image->format)) {
          qor::error(qor::ERR_UNSUPPORTED_FORMAT, __func__, __FILE__, __LINE__, "Unsupported frame format 0x%x",
                     unsigned(image->format));
          return;
        }
        if (e->track(*image, quad)) *result = toRecord(quad);
      },
      true, true);
}

// The order matters: the engine is destroyed while its pool is still installed, so its memory goes
// back there, and only then is the memory manager reset. A null handle with no engine registered
// still resets it, which clears a pool left by a failed TLKST_Initial.
MRESULT TLKST_Uninitial(void** engineInOut) {
  Engine* engine = engineInOut ? static_cast<Engine*>(*engineInOut) : nullptr;
  const MRESULT r = kst::runFunc(
      __func__, engineInOut ? &engine : nullptr,
      [&](Engine*& e) {
        if (e) {
          Engine::destroy(&e);
          *engineInOut = nullptr;
          qor::setMemoryManager(nullptr, nullptr, nullptr);
        } else if (!Engine::registered()) {
          // While an engine lives, its pool stays installed whatever handle comes here.
          qor::setMemoryManager(nullptr, nullptr, nullptr);
        }
      },
      false, true);
  return r;
}

// Points at static data, which the caller must not free.
const TLKST_VERSION* Tolvane_Kestrune_GetVersion(void) { return &kVersion; }

}  // extern "C"
