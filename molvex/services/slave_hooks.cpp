/*
 * Holds the installed hooks for heartbeat, signature writing, the magnetic reader and the beeper,
 * and gives the services a fallback when a hook is missing. The setters replace one hook and the
 * reset clears all four. Each slvhooks call checks for its hook before using it.
 */
#include "molvex/services/slave_hooks.h"

#include <unistd.h>
#include "common/result_codes.h"
#include "molvex/platform/hook.h"

namespace {

Hook<SlvHeartBeatHook> g_heartBeat{"services: heartbeat", HookNeed::kRequired};
Hook<SlvSignatureSink> g_signature{"services: signature sink", HookNeed::kRequired};
// A reader counts as installed only with all three of its calls.
Hook<SlvMagneticReader> g_reader{"services: magnetic card reader", HookNeed::kOptional,
                                 [](const SlvMagneticReader& r) { return r.open && r.close && r.test; }};
Hook<SlvBeeper> g_beeper{"services: beeper", HookNeed::kOptional};

// What drvTestMagnCard reports when no reader is installed, so the services see no card.
constexpr uint16_t kNoCard = 1;

}  // namespace

void slvSetHeartBeatHook(SlvHeartBeatHook hook) { g_heartBeat.Set(std::move(hook)); }
void slvSetSignatureSink(SlvSignatureSink sink) { g_signature.Set(std::move(sink)); }
void slvSetMagneticReaderForTests(SlvMagneticReader reader) { g_reader.Set(std::move(reader)); }
void slvSetBeeperForTests(SlvBeeper beeper) { g_beeper.Set(std::move(beeper)); }
void slvResetHooksForTests() {
  g_heartBeat.Set(nullptr);
  g_signature.Set(nullptr);
  g_reader.Set({});
  g_beeper.Set(nullptr);
}

namespace slvhooks {

void HeartBeat(uint8_t status, uint32_t ms) {
  if (g_heartBeat) g_heartBeat(status, ms);
}

bool HasSignatureSink() { return static_cast<bool>(g_signature); }

uint16_t SaveSignature(const uint8_t* header, const uint8_t* points, uint32_t count) {
  if (!g_signature) return kResultNotSupported;
  return g_signature(header, points, count);
}

// With no reader, opening reports 0, so callers go on as if the reader had opened.
uint16_t drvOpenMagnReader() { return g_reader.get().open ? g_reader.get().open() : 0; }

void drvCloseMagnReader() {
  if (g_reader.get().close) g_reader.get().close();
}

uint16_t drvTestMagnCard(char* track1, uint32_t size1, char* track2, uint32_t size2, char* track3, uint32_t size3) {
  if (!g_reader.get().test) return kNoCard;
  return g_reader.get().test(track1, size1, track2, size2, track3, size3);
}

// An installed beeper replaces the bell entirely.
void Beep(bool error) {
  if (g_beeper) {
    g_beeper(error);
    return;
  }
  // The terminal bell, twice for an error; only on a terminal, so that no
  // control byte lands in a file or pipe the POS reads.
  if (isatty(STDERR_FILENO)) {
    const char bells[] = "\a\a";
    // A failed write is ignored, since Beep returns nothing to its caller.
    ssize_t ignored = write(STDERR_FILENO, bells, error ? 2 : 1);
    (void)ignored;
  }
}

}  // namespace slvhooks
