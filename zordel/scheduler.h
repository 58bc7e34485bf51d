// The scheduler: a single background instance that starts the payment
// program with the configured command whenever the schedule comes due.
#pragma once

#include <cstdint>

// Its own lock, whatever LockPath says: one scheduler per machine.
constexpr const char* kSchedulerLockFile = "/var/lock/kvto-tarn-pos-scheduler.lock";
constexpr const char* kScheduledProgram = "./molvex";


extern "C" {

// 0 after the schedule loop has ended, -1 when another scheduler holds the lock.
int ZordelMain(int argc, char* argv[]);

}

// How long one second of waiting lasts: 1000, except in test builds, which
// shorten it (at most 1000) so that a schedule of minutes runs in a moment.
uint32_t zordel_MsecPerSecond();
void zordel_SetMsecPerSecond(uint32_t ms);
