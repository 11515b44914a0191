#include "editor/speech/ScreenReaderFlag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The session bus's replies are read from outside the process: whatever bytes come, the reader
// says what they are without reading past them (the address sanitizer build runs this too).
namespace
{
using Wire = ScreenReaderFlag::Wire;
using Kind = Wire::Reply::Kind;

/** A message as a bus writes it, in either byte order: a method return (type 2) or an error
    (type 3) answering `replySerial`, whose body is one variant holding a boolean. */
std::string reply (std::uint8_t type, std::uint32_t replySerial, bool value, bool bigEndian = false)
{
    std::string m;
    const auto u32 = [&] (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m += static_cast<char> (bigEndian ? (v >> (24 - 8 * i)) & 0xff : (v >> (8 * i)) & 0xff);
    };
    const auto align = [&] (size_t n)
    {
        while (m.size() % n != 0)
            m += '\0';
    };

    m += bigEndian ? 'B' : 'l';
    m += static_cast<char> (type);
    m += '\0'; // flags
    m += '\1'; // version
    u32 (8);   // the body: "v", "b", a boolean
    u32 (7);   // its own serial
    const auto fieldsAt = m.size();
    u32 (0);
    m += '\5'; // the serial answered, a "u"
    m += std::string ("\1u\0", 3);
    u32 (replySerial);
    align (8);
    m += '\10'; // the body's signature, a "g"
    m += std::string ("\1g\0", 3);
    m += std::string ("\1v\0", 3);
    const auto fields = m.substr (fieldsAt + 4);
    m.resize (fieldsAt);
    u32 (static_cast<std::uint32_t> (fields.size()));
    m += fields;
    align (8);
    m += std::string ("\1b\0\0", 4);
    u32 (value ? 1 : 0);
    return m;
}
} // namespace

TEST (ScreenReaderFlagWire, ReadsTheBusAnswerInEitherByteOrder)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        Kind kind;
        bool hasBoolean, boolean;
    };
    const Case cases[] = {
        { "true", reply (2, 42, true), Kind::methodReturn, true, true },
        { "false", reply (2, 42, false), Kind::methodReturn, true, false },
        { "true, big-endian", reply (2, 42, true, true), Kind::methodReturn, true, true },
        { "an error", reply (3, 42, true), Kind::error, false, false },
        { "a signal", reply (4, 42, true), Kind::other, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = Wire::read (c.bytes + "more after it");
        EXPECT_EQ (r.kind, c.kind);
        EXPECT_EQ (r.length, c.bytes.size());
        EXPECT_EQ (r.replySerial, 42u);
        EXPECT_EQ (r.hasBoolean, c.hasBoolean);
        EXPECT_EQ (r.boolean, c.boolean);
    }

    // What this client writes reads back as one whole message.
    const auto call = Wire::methodCall (3, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                        { "org.a11y.Status", "ScreenReaderEnabled" }, true);
    const auto r = Wire::read (call);
    EXPECT_EQ (r.kind, Kind::other);
    EXPECT_EQ (r.length, call.size());
}

TEST (ScreenReaderFlagWire, PartsAndDamageAreNeverReadPast)
{
    const auto whole = reply (2, 9, true);
    for (size_t n = 0; n < whole.size(); ++n)
        EXPECT_EQ (Wire::read (whole.substr (0, n)).kind, Kind::incomplete) << n << " bytes";

    // Each byte in turn set to every value: the reader answers something, and never a boolean
    // from outside the message.
    for (size_t at = 0; at < whole.size(); ++at)
        for (int value = 0; value < 256; ++value)
        {
            auto damaged = whole;
            damaged[at] = static_cast<char> (value);
            const auto r = Wire::read (damaged);
            if (r.kind != Kind::incomplete && r.kind != Kind::malformed)
            {
                EXPECT_LE (r.length, damaged.size()) << "byte " << at << " = " << value;
            }
        }

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    auto unknownEndian = whole;
    unknownEndian[0] = 'x';
    auto hugeBody = whole;
    hugeBody[4] = hugeBody[5] = hugeBody[6] = hugeBody[7] = '\xff';
    auto unknownFieldType = whole;
    unknownFieldType[18] = 'a'; // the serial answered, as an array
    const Case malformed[] = {
        { "not a byte order", unknownEndian },
        { "a body of 4 GiB", hugeBody },
        { "a header field of a type it cannot skip", unknownFieldType },
    };
    for (const auto& c : malformed)
        EXPECT_EQ (Wire::read (c.bytes).kind, Kind::malformed) << c.name;
}
