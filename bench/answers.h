#ifndef QUILLON_BENCH_ANSWERS_H
#define QUILLON_BENCH_ANSWERS_H

#include <cstddef>
#include <cstdint>
#include <string>

// Answers shaped like a select of the service: the envelope around rows of mixed columns,
// Chinese text included, always the same bytes for the same size. With a token, the answer
// of a login that also brings rows.
std::string MakeAnswer(size_t nBytes, const char* token = nullptr);

// The small answer and request of the round-trip benchmark.
extern const char* const kSmallAnswer;
extern const char* const kSmallRequest;
extern const char* const kToken;

// FNV-1a, to check a copied answer without holding a second copy.
uint64_t Checksum(const char* p, size_t n);

#endif
