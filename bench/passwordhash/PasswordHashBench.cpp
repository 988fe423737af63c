// Times PBKDF2-HMAC-SHA-256 over a 32-character password and a 16-byte salt,
// as a password check runs it, and prints the rounds that take 0.1 s on this
// machine: the figure behind the driver's default round count.
#include <chrono>
#include <cstdio>

#include "support/crypto/Sha256.h"

namespace {

double Seconds(UINT32 Rounds) {
  UINT8 password[64] = {};
  for (unsigned i = 0; i < 32; ++i) password[2 * i] = UINT8('A' + i % 26);
  const UINT8 salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  UINT8 key[32];
  auto start = std::chrono::steady_clock::now();
  Pbkdf2HmacSha256(password, sizeof(password), salt, sizeof(salt), Rounds, key, sizeof(key));
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  std::printf("%10s %12s %14s\n", "rounds", "seconds", "rounds/second");
  double best = 0;
  for (UINT32 rounds : {1'000u, 10'000u, 100'000u, 150'000u, 300'000u}) {
    double fastest = 1e9;
    for (int run = 0; run < 3; ++run) {
      double s = Seconds(rounds);
      if (s < fastest) fastest = s;
    }
    double rate = rounds / fastest;
    if (rate > best) best = rate;
    std::printf("%10u %12.4f %14.0f\n", rounds, fastest, rate);
  }
  std::printf("rounds for 0.1 s: %.0f\n", best / 10);
  return 0;
}
