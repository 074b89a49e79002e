// Secret memory is left out of core files and locked in RAM as far as the
// locked-memory limit allows; past the limit it is still left out of core
// files. The pool's blocks keep their values and come back for reuse.
// Each case switches to the pool in a child process of its own (the switch
// lasts for the rest of a process).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "storage/large_block.h"
#include "storage/secret_memory.h"
#include "storage/secure_buffer.h"
#include "storage/ustring.h"
#include "tests/support/memory_map.h"
#include "tests/support/temp_dir.h"

namespace {

const std::size_t kSizes[] = {1,     15,    16,     17,     100,    128,    129,
                              355,   1000,  4096,   4097,   65536,  100000, kSecretPoolLargest,
                              kSecretPoolLargest + 1, std::size_t{5} << 20};

unsigned char PatternByte(std::size_t size, std::size_t i) {
  return static_cast<unsigned char>(size * 31 + i * 7 + 1);
}

// Takes a block of every size, fills it, checks where it lies, and checks
// that every block still holds its own bytes before giving them back.
int CheckBlocksOfEverySize(bool expect_locked) {
  std::vector<unsigned char*> blocks;
  for (std::size_t size : kSizes) {
    auto* p = static_cast<unsigned char*>(SecretAlloc(size));
    CHILD_EXPECT(p != nullptr);
    CHILD_EXPECT(reinterpret_cast<std::uintptr_t>(p) % 16 == 0);
    for (std::size_t i = 0; i < size; ++i) p[i] = PatternByte(size, i);
    CHILD_EXPECT(LeftOutOfCores(p) && LeftOutOfCores(p + size - 1));
    CHILD_EXPECT(LockedInRam(p) == expect_locked);
    blocks.push_back(p);
  }
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const std::size_t size = kSizes[k];
    for (std::size_t i = 0; i < size; ++i) CHILD_EXPECT(blocks[k][i] == PatternByte(size, i));
    SecretFree(blocks[k], size);
  }
  return 0;
}

TEST(SecretMemory, BlocksOfEverySizeAreLeftOutOfCoresAndLocked) {
  ASSERT_EQ(geteuid(), 0u) << "locking without a limit needs root (as in CI)";
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(UseSecretPool() && SecretPoolInUse());
              return CheckBlocksOfEverySize(true);
            }),
            0);
}

// An ordinary user whose locked-memory limit is used up: nothing is
// locked, everything is still left out of core files and works.
TEST(SecretMemory, PastTheLockLimitSecretsAreStillLeftOutOfCores) {
  EXPECT_EQ(RunAsNobody([] {
              const rlimit none{0, 0};
              CHILD_EXPECT(setrlimit(RLIMIT_MEMLOCK, &none) == 0);
              CHILD_EXPECT(UseSecretPool());
              CHILD_EXPECT(CheckBlocksOfEverySize(false) == 0);
              SecureBuffer key;
              CHILD_EXPECT(key.Load("a key of forty-eight bytes, kept out of cores!!", 48) == 1);
              CHILD_EXPECT(LeftOutOfCores(key.data()) && !LockedInRam(key.data()));
              CHILD_EXPECT(std::memcmp(key.data(), "a key of forty-eight", 20) == 0);
              LargeBlock texts(1, LargeBlock::kSecret);
              CHILD_EXPECT(texts && LeftOutOfCores(texts.data()) && !LockedInRam(texts.data()));
              return 0;
            }),
            0);
}

// Under the default limit of an ordinary user (8 MiB here) a key is
// locked.
TEST(SecretMemory, AnOrdinaryUsersKeyIsLockedWithinTheLimit) {
  EXPECT_EQ(RunAsNobody([] {
              const rlimit eight{8u << 20, 8u << 20};
              CHILD_EXPECT(setrlimit(RLIMIT_MEMLOCK, &eight) == 0);
              CHILD_EXPECT(UseSecretPool());
              SecureBuffer key;
              CHILD_EXPECT(key.Load("0123456789abcdef0123456789abcdef", 32) == 1);
              CHILD_EXPECT(LeftOutOfCores(key.data()) && LockedInRam(key.data()));
              return 0;
            }),
            0);
}

// The lock budget under an ordinary user's 8 MiB: one block of every size
// class locks only the pages handed out, so a 3 MiB block taken later is
// locked; text blocks past the budget stop a reserve short of the limit,
// so a key taken after them is still locked; the failure is told once.
TEST(SecretMemory, TheLockBudgetGoesToPagesInUseAndKeysFirst) {
  EXPECT_EQ(RunAsNobody([] {
              const rlimit eight{8u << 20, 8u << 20};
              CHILD_EXPECT(setrlimit(RLIMIT_MEMLOCK, &eight) == 0);
              CHILD_EXPECT(UseSecretPool());
              std::vector<std::pair<void*, std::size_t>> blocks;
              for (std::size_t size = 16; size <= kSecretPoolLargest; size += size / 4 + 16) {
                void* p = SecretAlloc(size);
                CHILD_EXPECT(p != nullptr && LockedInRam(p));
                std::memset(p, 1, size);
                blocks.emplace_back(p, size);
              }
              CHILD_EXPECT(!SecretLockFailed());
              const std::size_t big = std::size_t{3} << 20;
              void* key_block = SecretAlloc(big);
              CHILD_EXPECT(key_block != nullptr && LockedInRam(key_block));
              CHILD_EXPECT(!SecretLockFailed());
              // Texts of 1,000 bytes until 12 MiB: the later ones are not
              // locked, and no more than the limit is.
              for (std::size_t taken = 0; taken < (std::size_t{12} << 20); taken += 1000) {
                void* p = SecretAlloc(1000);
                CHILD_EXPECT(p != nullptr);
                if (taken % (std::size_t{1} << 20) < 1000) CHILD_EXPECT(LeftOutOfCores(p));
                std::memset(p, 2, 1000);
                blocks.emplace_back(p, 1000);
              }
              CHILD_EXPECT(!LockedInRam(blocks.back().first));
              CHILD_EXPECT(SecretLockFailed());
              SecureBuffer key;
              CHILD_EXPECT(key.Load("0123456789abcdef0123456789abcdef", 32) == 1);
              CHILD_EXPECT(LockedInRam(key.data()));
              CHILD_EXPECT(TakeSecretLockFailure());
              CHILD_EXPECT(!TakeSecretLockFailure());
              for (auto& b : blocks) SecretFree(b.first, b.second);
              SecretFree(key_block, big);
              return 0;
            }),
            0);
}

// SecureBuffer's blocks are secret blocks: every growth and replacement
// lands in secret memory and keeps the value.
TEST(SecretMemory, SecureBuffersLiveInSecretMemory) {
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(UseSecretPool());
              SecureBuffer b;
              CHILD_EXPECT(b.Load("pass", 4) == 1);
              CHILD_EXPECT(LeftOutOfCores(b.data()));
              for (int i = 0; i < 200; ++i) CHILD_EXPECT(b.Append("word", 4) == 4);
              CHILD_EXPECT(b.length() == 804 && LeftOutOfCores(b.data()));
              CHILD_EXPECT(std::memcmp(b.data() + 800, "word", 4) == 0);
              SecureBuffer copy(b);
              CHILD_EXPECT(copy == b && LeftOutOfCores(copy.data()));
              CHILD_EXPECT(b.Realloc(300000, 1, 0) != nullptr && LeftOutOfCores(b.data() + 299999));
              CHILD_EXPECT(std::memcmp(b.data(), "password", 8) == 0);
              return 0;
            }),
            0);
}

// A secret UString keeps its text in the pool through growth, copies and
// moves; a move between a secret and an ordinary string copies the text
// into the target's kind of memory.
TEST(SecretMemory, SecretStringsLiveInThePool) {
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(UseSecretPool());
              UString plain("on the heap");
              CHILD_EXPECT(!SecretPoolHolds(plain.c_str()) && !plain.IsSecret());
              CHILD_EXPECT(plain.MakeSecret() == 1 && plain.IsSecret());
              CHILD_EXPECT(SecretPoolHolds(plain.c_str()) && plain == "on the heap");
              UString secret;
              secret.MakeSecret();
              for (int i = 0; i < 300; ++i) secret << "Passw0rd ";
              CHILD_EXPECT(SecretPoolHolds(secret.c_str()) && LeftOutOfCores(secret.c_str()));
              CHILD_EXPECT(secret.length() == 2700);
              const UString copy(secret);
              CHILD_EXPECT(copy.IsSecret() && SecretPoolHolds(copy.c_str()) && copy == secret);
              const UString joined(secret, " and more");
              CHILD_EXPECT(SecretPoolHolds(joined.c_str()));
              UString moved(std::move(secret));
              CHILD_EXPECT(moved.IsSecret() && SecretPoolHolds(moved.c_str()));
              UString ordinary("x");
              ordinary = std::move(moved);  // stays on the heap
              CHILD_EXPECT(!ordinary.IsSecret() && !SecretPoolHolds(ordinary.c_str()));
              CHILD_EXPECT(ordinary == copy && !moved.HasBuffer());
              UString target;
              target.MakeSecret();
              target = std::move(ordinary);  // into the pool
              CHILD_EXPECT(SecretPoolHolds(target.c_str()) && target == copy);
              CHILD_EXPECT(!ordinary.HasBuffer());
              return 0;
            }),
            0);
}

// A freed block is the next one of its size class; blocks in use never
// share bytes, also when several threads take and give blocks at once.
TEST(SecretMemory, BlocksComeBackForReuseAndNeverOverlap) {
  EXPECT_EQ(RunInChild([] {
              CHILD_EXPECT(UseSecretPool());
              void* a = SecretAlloc(355);
              SecretFree(a, 355);
              CHILD_EXPECT(SecretAlloc(340) == a);  // the same class
              SecretFree(a, 340);
              std::atomic<bool> sound{true};
              std::vector<std::thread> threads;
              for (int t = 0; t < 4; ++t) {
                threads.emplace_back([t, &sound] {
                  std::vector<std::pair<unsigned char*, std::size_t>> held;
                  for (int round = 0; round < 2000; ++round) {
                    const std::size_t size = 1 + static_cast<std::size_t>((round * 37 + t * 11) % 3000);
                    auto* p = static_cast<unsigned char*>(SecretAlloc(size));
                    if (p == nullptr) {
                      sound = false;
                      return;
                    }
                    std::memset(p, t * 50 + round % 50, size);
                    held.emplace_back(p, size);
                    if (held.size() > 40) {
                      auto [q, n] = held.front();
                      const unsigned char expect = q[0];
                      for (std::size_t i = 0; i < n; ++i) {
                        if (q[i] != expect) sound = false;
                      }
                      SecretFree(q, n);
                      held.erase(held.begin());
                    }
                  }
                  for (auto [q, n] : held) SecretFree(q, n);
                });
              }
              for (std::thread& th : threads) th.join();
              CHILD_EXPECT(sound);
              return 0;
            }),
            0);
}

// A block taken before the switch is given back the way it was taken.
TEST(SecretMemory, ABlockTakenBeforeTheSwitchIsGivenBackAsTaken) {
  EXPECT_EQ(RunInChild([] {
              SecureBuffer early;
              CHILD_EXPECT(early.Load("taken from the heap", 19) == 1);
              CHILD_EXPECT(!SecretPoolInUse());
              CHILD_EXPECT(UseSecretPool());
              SecureBuffer late;
              CHILD_EXPECT(late.Load("taken from the pool", 19) == 1);
              CHILD_EXPECT(LeftOutOfCores(late.data()));
              early.Clear();
              CHILD_EXPECT(early.Load("a longer text that needs a new block", 36) == 1);
              CHILD_EXPECT(LeftOutOfCores(early.data()));
              return 0;
            }),
            0);
}

// Large blocks are secret only when their owner says so; secret pages of
// their own always are.
TEST(SecretMemory, LargeBlocksAreSecretWhenTheirOwnerSaysSo) {
  LargeBlock plain(1);
  LargeBlock secret(1, LargeBlock::kSecret);
  ASSERT_TRUE(plain && secret);
  EXPECT_FALSE(LeftOutOfCores(plain.data()));
  EXPECT_TRUE(LeftOutOfCores(secret.data()));
  EXPECT_TRUE(LeftOutOfCores(secret.data() + secret.size() - 1));
  std::size_t mapped = 0;
  void* pages = MapSecretPages(10000, &mapped);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(mapped % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0u);
  EXPECT_GE(mapped, 10000u);
  EXPECT_TRUE(LeftOutOfCores(pages));
  EXPECT_EQ(static_cast<unsigned char*>(pages)[9999], 0);  // fresh pages read zero
  UnmapSecretPages(pages, mapped);
}

}  // namespace
