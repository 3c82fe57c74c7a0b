#ifndef QUILLON_BENCH_ANSWERS_H
#define QUILLON_BENCH_ANSWERS_H

#include <cstddef>
#include <cstdint>
#include <string>

// The shapes of a large answer.
enum class Shape
{
    Rows,      // a select: the envelope around rows of mixed columns
    OneString, // a stored document: the envelope around one string
    Login      // a login that also brings rows: kToken, then rows
};

// Answers of the service, Chinese text included, always the same bytes for the same size and
// shape.
std::string MakeAnswer(size_t nBytes, Shape shape = Shape::Rows);

// The small answer and request of the round-trip benchmark.
extern const char* const kSmallAnswer;
extern const char* const kSmallRequest;
extern const char* const kToken;

// FNV-1a, to check a copied answer without holding a second copy.
uint64_t Checksum(const char* p, size_t n);

#endif
