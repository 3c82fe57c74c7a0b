/*
 * Builds JSON answers of a requested byte size from fixed word lists and a running index, with no
 * random input. MakeAnswer adds whole rows or text pieces while they fit and fills the rest with
 * blanks, and Checksum condenses the bytes for comparison.
 */
#include "answers.h"

#include <cstdio>
#include <cstring>

const char* const kSmallAnswer = "{\"code\":0,\"message\":\"成功\",\"data\":[{\"id\":1,\"name\":\"张三\",\"dept\":\"内科\"}]}";
const char* const kSmallRequest = "{\"sql\":\"select id,name,dept from staff where id=?\",\"params\":[1]}";
const char* const kToken = "bench-token-0123456789abcdef";

namespace
{
std::string OneString(size_t nBytes)
{
    // The doubled backslashes put JSON escapes into the bytes, so a quote or line break does not
    // end or spoil the string.
    static const char* const kLines[] = {"第一章 总则\\n", "Patient record 0042: stable, reviewed. ", "检验科报告：正常范围内。",
                                         "\\t\\\"quoted\\\" text ", "Müller, O'Brien; 陈小明 "};
    // This opening takes 37 bytes in UTF-8 and the tail 2, so nBytes must be at least 39 or the
    // padding count below would wrap around.
    std::string s = "{\"code\":0,\"message\":\"成功\",\"data\":\"";
    const std::string tail = "\"}";
    for (size_t i = 0;; ++i)
    {
        const char* line = kLines[i % 5];
        if (s.size() + std::strlen(line) + tail.size() > nBytes)
            break;
        s += line;
    }
    // Padded to the exact size inside the string.
    s.append(nBytes - tail.size() - s.size(), ' ');
    return s + tail;
}
} // namespace

std::string MakeAnswer(size_t nBytes, Shape shape)
{
    if (shape == Shape::OneString)
        return OneString(nBytes);
    static const char* const kNames[] = {"张三丰", "李四", "王五", "赵六", "Müller", "O'Brien", "陈小明", "林\\\"阿\\\"宝"};
    static const char* const kDepts[] = {"内科", "外科", "儿科", "急诊", "检验科", "放射科"};
    std::string s = "{\"code\":0,";
    if (shape == Shape::Login)
        s += std::string("\"token\":\"") + kToken + "\",";
    s += "\"message\":\"成功\",\"data\":[";
    const std::string tail = "]}";
    char row[320];
    for (size_t i = 0;; ++i)
    {
        // Row 0 has id 100000, name "张三丰0", price 0.00, date 2023-01-01 and a memo. The day stays
        // within 1 to 28, valid in every month.
        const int n = std::snprintf(
            row, sizeof row,
            "%s{\"id\":%zu,\"name\":\"%s%zu\",\"dept\":\"%s\",\"price\":%zu.%02zu,\"qty\":%zu,"
            "\"created\":\"2023-%02zu-%02zu 12:%02zu:00\",\"paid\":%s,\"memo\":%s}",
            i ? "," : "", 100000 + i, kNames[i % 8], i % 977, kDepts[i % 6], i % 10007, i % 100, i % 50,
            i % 12 + 1, i % 28 + 1, i % 60, (i & 1) ? "true" : "false", (i % 5) ? "null" : "\"需复核\"");
        // snprintf returns the full length wanted, so a format that outgrew row would make the
        // append read past it.
        if (s.size() + static_cast<size_t>(n) + tail.size() > nBytes)
            break;
        s.append(row, static_cast<size_t>(n));
    }
    s += tail;
    // Pad with blanks to the exact size: still the same document.
    if (s.size() < nBytes)
        s.insert(s.size() - 1, nBytes - s.size(), ' ');
    return s;
}

uint64_t Checksum(const char* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
    {
        // Without the cast, a signed char from 0x80 up would be sign-extended and disturb the high
        // bits too.
        h ^= static_cast<unsigned char>(p[i]);
        h *= 1099511628211ull;
    }
    return h;
}
