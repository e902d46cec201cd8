// Windows-1252 to and from Unicode.
#include "Ansi.h"

namespace optima {

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes, which map to the same code point.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

char16_t Decode(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0 && kHigh[byte - 0x80] != 0) return kHigh[byte - 0x80];
    return byte;
}

}  // namespace

QString FromAnsi(const char* text) {
    QString result;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) result.append(QChar(Decode(static_cast<unsigned char>(*p))));
    return result;
}

std::string ToAnsi(const QString& text) {
    std::string result;
    result.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        char byte = '?';
        for (int b = 1; b < 256; ++b) {
            if (Decode(static_cast<unsigned char>(b)) == u) {
                byte = static_cast<char>(b);
                break;
            }
        }
        result.push_back(byte);
    }
    return result;
}

}  // namespace optima
