/*
 * Tests signature checking of update packages against minisign public keys, along with the base64
 * decoder and the signed-version check that the verifier uses. A fixture makes one temporary
 * directory and two keys per test suite. Each test signs data with them, edits the decoded
 * signature text line by line with lines_of and join_lines, and passes it to verify_package
 * through verify_error. Every case compares the exact error text, so changing a message in the
 * verifier means changing the expected string here.
 */
#include <gtest/gtest.h>

#include "host/plugins/updater/minisign.hpp"
#include "host/plugins/updater/updater.hpp"
#include "support.hpp"

using namespace perlo::host::updater;
using perlo::test::base64;
using perlo::test::unbase64;

namespace {

constexpr const char* kFailed = "The signature verification failed";

class Minisign : public ::testing::Test {
protected:
    // The keys are made once for the whole suite and shared by every test; the tests only sign
    // with them and never change them.
    static void SetUpTestSuite() {
        dir_ = new perlo::test::TempDir();
        key_ = new perlo::test::MinisignKey(*dir_, "main");
        other_ = new perlo::test::MinisignKey(*dir_, "other");
    }
    // The keys were built from *dir_, so they are deleted before the directory.
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete dir_;
    }
    static perlo::test::TempDir* dir_;
    static perlo::test::MinisignKey* key_;
    static perlo::test::MinisignKey* other_;
    // The length is given explicitly so the zero byte after "\x90" does not end the string.
    const std::string data_ = std::string("MZ\x90\0package bytes\n", 19);
};
perlo::test::TempDir* Minisign::dir_;
perlo::test::MinisignKey* Minisign::key_;
perlo::test::MinisignKey* Minisign::other_;

// Splits a signature setting into its four lines and puts it back together.
std::vector<std::string> lines_of(const std::string& sig_b64) {
    std::vector<std::string> out;
    std::string text = unbase64(sig_b64), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A last line without a closing newline is still kept, while a trailing newline adds no empty
    // entry.
    if (!line.empty()) out.push_back(line);
    return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets a newline, the last one included, so lines_of on the result gives back the
    // same lines.
    for (const auto& l : lines) text += l + "\n";
    return base64(text);
}

// Returns "ok" on success, so one EXPECT_EQ covers both success and every error text; the
// announced version defaults to 0.4.0.
std::string verify_error(const std::string& pub, const std::string& sig, const std::string& data,
                         const std::string& announced = "0.4.0") {
    auto r = verify_package(pub, sig, data, announced);
    return r.ok() ? "ok" : r.error();
}

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
    // The decoded signature has four lines. The first two decoded bytes of the second line name
    // the algorithm: default signing gives "ED" and passing true as the third argument gives the
    // legacy "Ed". Both must verify, and so must a signature over empty data.
    EXPECT_EQ(lines_of(key_->sign(data_)).size(), 4u);
    EXPECT_EQ(unbase64(lines_of(key_->sign(data_))[1]).substr(0, 2), "ED");
    EXPECT_EQ(unbase64(lines_of(key_->sign(data_, "", true))[1]).substr(0, 2), "Ed");
    EXPECT_EQ(verify_error(key_->pubkey_base64(), key_->sign(data_), data_), "ok");
    EXPECT_EQ(verify_error(key_->pubkey_base64(), key_->sign(data_, "", true), data_), "ok");
    EXPECT_EQ(verify_error(key_->pubkey_base64(), key_->sign(""), ""), "ok");
}

TEST_F(Minisign, AnotherKey) {
    EXPECT_EQ(verify_error(key_->pubkey_base64(), other_->sign(data_), data_),
              "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, TamperedPackageSignatureOrComment) {
    // Each kind of tampering is tried with both algorithms: changed data, a changed signature
    // byte, a changed trusted comment and a changed fourth line each give the same failure
    // message.
    for (bool legacy : {false, true}) {
        const std::string sig = key_->sign(data_, "timestamp:1\tfile:p.exe", legacy);
        std::string flipped = data_;
        flipped[7] ^= 0x01;
        EXPECT_EQ(verify_error(key_->pubkey_base64(), sig, flipped), kFailed);

        auto lines = lines_of(sig);
        std::string raw = unbase64(lines[1]);
        raw[40] ^= 0x01;  // inside the 64 signature bytes
        lines[1] = base64(raw);
        EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines(lines), data_), kFailed);

        lines = lines_of(sig);
        // Only one character of the timestamp differs from the signed comment, yet verification
        // fails, so the trusted comment is part of what is checked.
        lines[2] = "trusted comment: timestamp:2\tfile:p.exe";
        EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines(lines), data_), kFailed);

        lines = lines_of(sig);
        raw = unbase64(lines[3]);
        raw[0] ^= 0x80;
        lines[3] = base64(raw);
        EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines(lines), data_), kFailed);
    }
}

TEST_F(Minisign, UnsupportedAlgorithm) {
    auto lines = lines_of(key_->sign(data_));
    std::string raw = unbase64(lines[1]);
    // Byte 1 is the second algorithm byte, and 'X' makes it match neither "ED" nor "Ed". The same
    // edit to the public key's decoded second line gives the same message.
    raw[1] = 'X';
    lines[1] = base64(raw);
    EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines(lines), data_),
              "This signature algorithm is not supported by this implementation");
    auto pub = lines_of(key_->pubkey_base64());
    raw = unbase64(pub[1]);
    raw[1] = 'X';
    pub[1] = base64(raw);
    EXPECT_EQ(verify_error(join_lines(pub), key_->sign(data_), data_),
              "This signature algorithm is not supported by this implementation");
}

TEST_F(Minisign, MalformedData) {
    const std::string sig = key_->sign(data_);
    // Outer base64 broken: the decoder's message.
    auto r = verify_package(key_->pubkey_base64(), "not*base64", data_, "0.4.0");
    // The '*' at offset 3 of "not*base64" is the first byte outside the alphabet, and the
    // decoder's message is passed up unchanged.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid base64 data at offset 3");
    EXPECT_FALSE(verify_package("%%%", sig, data_, "0.4.0").ok());
    // Valid base64 whose text is no minisign data.
    const char* invalid = "Invalid encoding in minisign data";
    // "hello\n" decodes fine but has only one line. Dropping the last line, cutting four base64
    // characters (three bytes) from the signature line, or replacing the "trusted comment: "
    // prefix each give this same message.
    EXPECT_EQ(verify_error(key_->pubkey_base64(), base64("hello\n"), data_), invalid);
    auto lines = lines_of(sig);
    EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines({lines[0], lines[1], lines[2]}), data_), invalid);
    EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines({lines[0], lines[1].substr(4), lines[2], lines[3]}), data_),
              invalid);
    EXPECT_EQ(verify_error(key_->pubkey_base64(), join_lines({lines[0], lines[1], "comment: x", lines[3]}), data_),
              invalid);
    // A public key whose second line "RWQ=" decodes to only two bytes is refused in the same way.
    EXPECT_EQ(verify_error(base64("untrusted comment: k\nRWQ=\n"), sig, data_), invalid);
}

TEST(Base64, RefusesBytesOutsideTheAlphabet) {
    struct Case {
        std::string text;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {"QUJD", nullptr},
        {" QUI=\n", nullptr},
        {"QUJ\xb6", "invalid base64 data at offset 3"},
        {"\x80QUJ", "invalid base64 data at offset 0"},
        {"QU\xffJ", "invalid base64 data at offset 2"},
        {"QUJ-", "invalid base64 data at offset 3"},
        {"QU J", "invalid base64 data at offset 2"},
    };
    // A leading blank and a trailing newline are accepted. A blank inside the text, a '-' and any
    // byte at or above 0x80 are refused with the offset of that byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_base64(c.text);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error();
            continue;
        }
        // If a refused case decodes anyway, its bytes are printed to show what got through.
        ASSERT_FALSE(r.ok()) << "decoded to " << testing::PrintToString(r.value());
        EXPECT_EQ(r.error(), c.error);
    }
    // Both readers of outside base64 refuse such text with the decoder's message.
    EXPECT_EQ(decode_public_key_setting("QUJ\xb6").error(), "invalid base64 data at offset 3");
    EXPECT_EQ(decode_signature_text("QUJ\xb6").error(), "invalid base64 data at offset 3");
}

TEST_F(Minisign, SignatureThatIsNotUtf8) {
    const std::string sig = base64("untrusted comment: \xff\xfe\n");
    auto r = verify_package(key_->pubkey_base64(), sig, data_, "0.4.0");
    ASSERT_FALSE(r.ok());
    // The message repeats the base64 signature exactly as it was given, not its decoded bytes.
    EXPECT_EQ(r.error(), "the signature " + sig +
                             " could not be decoded as UTF-8 text; it must be the contents of the package's .sig "
                             "file, as a string");
}

TEST_F(Minisign, SignedVersionMustMatchTheAnnouncedOne) {
    const std::string sig = key_->sign(data_, "timestamp:1700000000\tfile:perlo.exe\tversion:0.4.0");
    // The version field in the trusted comment must equal the announced version; a leading 'v' in
    // the field is ignored.
    EXPECT_EQ(verify_error(key_->pubkey_base64(), sig, data_, "0.4.1"),
              "The update was signed for version 0.4.0 but the update endpoint announced version 0.4.1. The endpoint "
              "response may have been tampered with to force installing a different release.");
    EXPECT_EQ(verify_error(key_->pubkey_base64(), sig, data_, "0.4.0"), "ok");
    EXPECT_EQ(verify_error(key_->pubkey_base64(), key_->sign(data_, "version:v0.4.0"), data_, "0.4.0"), "ok");
    // Without the field any announced version is accepted.
    EXPECT_EQ(verify_error(key_->pubkey_base64(), key_->sign(data_, "timestamp:1\tfile:x"), data_, "9.9.9"), "ok");
}

TEST(SignedVersion, FieldsAndComparison) {
    // The key must be exactly "version", so "myversion" is no match. Both leading 'v' characters
    // of "vv1.2.3" are stripped, and an empty value is refused against 0.4.0.
    EXPECT_EQ(signed_version("a:1\tversion:vv1.2.3\tb:2"), "1.2.3");
    EXPECT_EQ(signed_version("a:1 version:1.2.3"), std::nullopt);  // blanks do not separate fields
    EXPECT_EQ(signed_version("myversion:1.2.3"), std::nullopt);
    EXPECT_TRUE(check_signed_version("version:nightly", "nightly").ok());  // texts when not semantic versions
    EXPECT_FALSE(check_signed_version("version:nightly", "0.4.0").ok());
    EXPECT_FALSE(check_signed_version("version:", "0.4.0").ok());
}

}  // namespace
