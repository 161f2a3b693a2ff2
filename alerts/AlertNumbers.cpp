#include "AlertNumbers.h"

#include <QLocale>
#include <QString>

#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Reads plain decimal text: digits with an optional minus sign and an
// optional "." and more digits, no superfluous leading zero, short enough
// that no notation overflows. False for any other text. The value is
// correctly rounded: with at most 15 digits the digits as an integer and the
// power of ten are both exact doubles, so one division rounds correctly;
// longer text takes from_chars.
bool ReadPlainDecimal(std::string_view text, double &value)
{
    static constexpr double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const size_t n = text.size();
    if (n == 0 || n > 32)
        return false;
    const char *at = text.data();
    const char *const end = at + n;
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    const auto digitAt = [](const char *c) { return static_cast<unsigned>(*c) - '0'; };
    std::uint64_t digits = 0; // exact while there are at most 15, unused beyond
    const char *const wholeStart = at;
    for (; at < end && digitAt(at) <= 9; ++at)
        digits = digits * 10 + digitAt(at);
    const std::ptrdiff_t wholeDigits = at - wholeStart;
    if (wholeDigits == 0 || (wholeDigits > 1 && *wholeStart == '0'))
        return false;
    std::ptrdiff_t fractionDigits = 0;
    if (at < end) {
        if (*at != '.')
            return false;
        const char *const fractionStart = ++at;
        for (; at < end && digitAt(at) <= 9; ++at)
            digits = digits * 10 + digitAt(at);
        fractionDigits = at - fractionStart;
        if (fractionDigits == 0 || at != end)
            return false;
    }
    if (wholeDigits + fractionDigits > 15) {
        std::from_chars(text.data(), end, value);
        return true;
    }
    const double magnitude = static_cast<double>(digits) / PowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The common shape of short plain decimal text in one pass: at most fifteen
// bytes, an optional minus sign, digits without a superfluous leading zero,
// and an optional "." with at least one digit behind it. False for any text
// it does not vouch for, which then takes the full reading; true only where
// that reading gives the same value (at most fifteen digits, so the same
// single division) and does not go on to the notations (a value other than
// zero). Two decimals, the server's usual form, skip the loop over the
// fraction.
bool ReadShortDecimal(std::string_view text, double &value)
{
    static constexpr double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const auto digitAt = [](const char *c) {
        return static_cast<unsigned>(static_cast<unsigned char>(*c)) - '0';
    };
    if (text.empty() || text.size() > 15)
        return false;
    const char *at = text.data();
    const char *end = at + text.size();
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    std::int64_t digits = 0; // signed: converts without a sign test
    std::size_t fractionDigits = 0;
    if (end - at >= 4 && end[-3] == '.') {
        const unsigned tens = digitAt(end - 2), ones = digitAt(end - 1);
        if (tens > 9 || ones > 9)
            return false;
        // The "." ends the loop over the whole digits.
        const char *whole = at;
        for (unsigned digit = 0; (digit = digitAt(whole)) <= 9; ++whole)
            digits = digits * 10 + digit;
        if (whole != end - 3 || (whole - at > 1 && *at == '0'))
            return false;
        digits = digits * 100 + tens * 10 + ones;
        fractionDigits = 2;
    } else {
        const char *const wholeStart = at;
        for (unsigned digit = 0; at != end && (digit = digitAt(at)) <= 9; ++at)
            digits = digits * 10 + digit;
        const std::ptrdiff_t wholeDigits = at - wholeStart;
        if (wholeDigits == 0 || (wholeDigits > 1 && *wholeStart == '0'))
            return false;
        if (at != end) {
            if (*at != '.')
                return false;
            const char *const fractionStart = ++at;
            for (unsigned digit = 0; at != end && (digit = digitAt(at)) <= 9; ++at)
                digits = digits * 10 + digit;
            fractionDigits = static_cast<std::size_t>(at - fractionStart);
            if (fractionDigits == 0 || at != end)
                return false;
        }
    }
    if (digits == 0)
        return false;
    const double magnitude = static_cast<double>(digits) / PowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The locale's reading, then the server's; kept out of line so the plain
// path pays for none of its objects.
[[gnu::noinline]] double ParseNotationNumber(std::string_view text)
{
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const QString number = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QLocale user;
    user.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = user.toDouble(number, &ok);
    if (ok)
        return value;
    QLocale server = QLocale::c();
    server.setNumberOptions(QLocale::RejectGroupSeparator);
    value = server.toDouble(number, &ok);
    return ok ? value : NaN;
}

// Any other text: the full plain reading, then the notations; out of line
// so the short path sets up no frame.
[[gnu::noinline]] double ParseOtherNumber(std::string_view text)
{
    if (text.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // Plain decimal text has one value in every notation: a notation that
    // reads it at all (with "." as decimal point, or without a point) reads
    // that value, and one that does not (with "." for grouping) sends it to
    // the server's notation, which does. The locale's parser is slow and
    // every alert carries several numbers, so such text is read directly.
    // A negative zero keeps to the slow path, which decides its sign.
    if (double plain = 0; ReadPlainDecimal(text, plain) && plain != 0)
        return plain;
    return ParseNotationNumber(text);
}

} // namespace

double ParseAlertNumber(std::string_view text)
{
    if (double plain = 0; ReadShortDecimal(text, plain))
        return plain;
    return ParseOtherNumber(text);
}
