/*
 * The message catalog as the stub links it: the generated MessageCatalog,
 * OffsetTable and PasswordTemplate, inflated here with zlib and read back
 * with a dialog template reader of this file's own.  The expected texts
 * and controls are written out below, so that a slip in catalog.txt or in
 * the compiler shows up as a difference.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "catalog_ids.h"
#include "core.h"

namespace {

/* Style values as the Windows headers define them. */
constexpr uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                   WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000, WS_SYSMENU = 0x00080000,
                   WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
constexpr uint32_t DS_3DLOOK = 0x04, DS_SETFONT = 0x40, DS_MODALFRAME = 0x80;
constexpr uint32_t SS_LEFT = 0x0, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_NOPREFIX = 0x80;
constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80;

// kDialogStyle ORs to 0x90C800C4: 0x80000000 | 0x10000000 | 0x00C00000 | 0x00080000 gives
// 0x90C80000, and 0x80 | 0x04 | 0x40 gives 0xC4.
constexpr uint32_t kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT;
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;

// Inflated keeps how far decompression got: complete and unusedInput show a stream that was cut
// short or had bytes after its end.
struct Inflated {
    std::vector<uint8_t> bytes;
    bool complete = false; /* the final block was reached */
    size_t unusedInput = 0;
};

/* Raw inflate into a buffer of limit bytes; longer output is incomplete. */
Inflated InflateRaw(const uint8_t *data, uint32_t size, size_t limit)
{
    Inflated result;
    z_stream z{};
    // A windowBits of -15 makes zlib read raw deflate data with no zlib header or checksum, as the
    // catalog is stored.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    result.bytes.resize(limit);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = size;
    z.next_out = result.bytes.data();
    z.avail_out = (uInt)limit;
    // With Z_FINISH and one output buffer, inflate returns Z_STREAM_END only when the whole stream
    // fits in limit bytes; a longer one stops with the buffer full and complete stays false.
    result.complete = inflate(&z, Z_FINISH) == Z_STREAM_END;
    // Input left after the end of the stream means the stated size covers more than the stream.
    result.unusedInput = z.avail_in;
    // limit - avail_out is the number of bytes written, so bytes shrinks to what was produced.
    result.bytes.resize(limit - z.avail_out);
    inflateEnd(&z);
    return result;
}

/* ---- Reading a DLGTEMPLATE back ---- */

/* A class or text: ordinal (0xFFFF, value) or a string. */
struct Ref {
    bool ordinal = false;
    uint16_t value = 0;
    std::string text;
    bool operator==(const Ref &o) const
    {
        // Two ordinals compare by value and two strings by text; an ordinal never equals a string,
        // even one of the same number.
        return ordinal == o.ordinal && (ordinal ? value == o.value : text == o.text);
    }
};
Ref Ord(uint16_t v) { return Ref{true, v, {}}; }
Ref Str(const char *s) { return Ref{false, 0, s}; }
// gtest uses this to print a Ref in a failure message: "#120" for an ordinal, the quoted text for
// a string.
std::ostream &operator<<(std::ostream &out, const Ref &r)
{
    if (r.ordinal)
        return out << "#" << r.value;
    return out << '"' << r.text << '"';
}

// kButton, kEdit and kStatic are the predefined window-class ordinals of a dialog item.
constexpr uint16_t kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

struct Item {
    // offset is the item's position in the template after its alignment.
    size_t offset = 0;
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    Ref windowClass, text;
    uint16_t creationData = 0;
};

struct Dialog {
    uint32_t style = 0, exStyle = 0;
    uint16_t count = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    Ref menu, windowClass;
    std::string title;
    uint16_t pointSize = 0;
    std::string face;
    std::vector<Item> items;
    // end and paddingZero are set only when the whole template reads; paddingZero also covers the
    // gaps before each item.
    size_t end = 0;         /* just after the last item */
    bool paddingZero = true; /* every alignment gap and the tail are zero */
    bool ok = false;         /* read without running off the end */
};

class TemplateReader {
public:
    // The reader keeps a reference to the vector, so the vector must outlive it; pos_ starts at 0.
    explicit TemplateReader(const std::vector<uint8_t> &b) : b_(b) {}
    // Every read checks the bounds first and, on a short read, returns false without moving pos_.
    bool Word(uint16_t &v)
    {
        if (pos_ + 2 > b_.size())
            return false;
        // Words are little-endian: bytes 0x34 0x12 give 0x1234.
        v = (uint16_t)(b_[pos_] | b_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool Dword(uint32_t &v)
    {
        uint16_t lo, hi;
        if (!Word(lo) || !Word(hi))
            return false;
        v = lo | (uint32_t)hi << 16;
        return true;
    }
    bool Short(int16_t &v)
    {
        uint16_t w;
        if (!Word(w))
            return false;
        v = (int16_t)w;
        return true;
    }
    // A string is UTF-16 code units up to a zero unit; units of 0x80 and above become '?', so only
    // ASCII survives exactly.
    bool String(std::string &s)
    {
        s.clear();
        for (uint16_t c;;) {
            if (!Word(c))
                return false;
            if (c == 0)
                return true;
            s += c < 0x80 ? (char)c : '?';
        }
    }
    // The first word is looked at before it is consumed: 0xFFFF means an ordinal follows, anything
    // else is the first unit of a string, so a lone zero word reads as the empty string, meaning
    // none.
    bool Reference(Ref &r)
    {
        uint16_t first;
        if (pos_ + 2 > b_.size())
            return false;
        first = (uint16_t)(b_[pos_] | b_[pos_ + 1] << 8);
        if (first == 0xFFFF) {
            pos_ += 2;
            r.ordinal = true;
            return Word(r.value);
        }
        r.ordinal = false;
        return String(r.text);
    }
    // Skips to the next 4-byte boundary, clearing zero if any skipped byte is nonzero; it fails
    // when the data ends before the boundary.
    bool Align(bool &zero)
    {
        while (pos_ % 4 != 0) {
            if (pos_ >= b_.size())
                return false;
            zero = zero && b_[pos_] == 0;
            pos_++;
        }
        return true;
    }
    size_t pos() const { return pos_; }

private:
    const std::vector<uint8_t> &b_;
    size_t pos_ = 0;
};

// Fields are read in DLGTEMPLATE order and a short read returns d with ok false, so a cut-off
// template fails ExpectHeader instead of being half-checked.
Dialog ReadTemplate(const std::vector<uint8_t> &bytes)
{
    Dialog d;
    TemplateReader r(bytes);
    if (!r.Dword(d.style) || !r.Dword(d.exStyle) || !r.Word(d.count) || !r.Short(d.x) ||
        !r.Short(d.y) || !r.Short(d.cx) || !r.Short(d.cy) || !r.Reference(d.menu) ||
        !r.Reference(d.windowClass) || !r.String(d.title))
        return d;
    // The point size and face name are present only when DS_SETFONT is set.
    if ((d.style & DS_SETFONT) && (!r.Word(d.pointSize) || !r.String(d.face)))
        return d;
    // count comes from the header, so a wrong count either runs past the data, leaving ok false,
    // or leaves trailing bytes that paddingZero then checks.
    for (int i = 0; i < d.count; i++) {
        Item item;
        // Each item starts on a 4-byte boundary, the first one too, so the header's end is padded
        // as well.
        if (!r.Align(d.paddingZero))
            return d;
        item.offset = r.pos();
        if (!r.Dword(item.style) || !r.Dword(item.exStyle) || !r.Short(item.x) ||
            !r.Short(item.y) || !r.Short(item.cx) || !r.Short(item.cy) || !r.Word(item.id) ||
            !r.Reference(item.windowClass) || !r.Reference(item.text) ||
            !r.Word(item.creationData))
            return d;
        d.items.push_back(item);
    }
    d.end = r.pos();
    // Everything after the last item must be zero, or paddingZero turns false.
    for (size_t i = d.end; i < bytes.size(); i++)
        d.paddingZero = d.paddingZero && bytes[i] == 0;
    d.ok = true;
    return d;
}

struct ExpectedControl {
    uint16_t id;
    Ref windowClass;
    int16_t x, y, cx, cy;
    Ref text;
    uint32_t style;
};

void ExpectControls(const Dialog &d, const std::vector<ExpectedControl> &expected)
{
    // ASSERT ends the function on a count mismatch, so the loop never indexes past items.
    ASSERT_EQ(d.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Item &got = d.items[i];
        const ExpectedControl &want = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (id " + std::to_string(want.id) + ")");
        EXPECT_EQ(got.offset % 4, 0u);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.windowClass, want.windowClass);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_EQ(got.creationData, 0u);
    }
}

void ExpectHeader(const Dialog &d, int16_t x, int16_t y, int16_t cx, int16_t cy,
                  const char *title)
{
    // ASSERT returns early, so none of the fields below are checked from a template that did not
    // read to its end.
    ASSERT_TRUE(d.ok) << "the template ends inside its own structure";
    // The literal and kDialogStyle are checked both, so a slip in either the named constants or
    // the template shows up.
    EXPECT_EQ(d.style, 0x90C800C4u);
    EXPECT_EQ(d.style, kDialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.x, x);
    EXPECT_EQ(d.y, y);
    EXPECT_EQ(d.cx, cx);
    EXPECT_EQ(d.cy, cy);
    // An empty string means the template holds a single zero word: no menu, and the default class.
    EXPECT_EQ(d.menu, Str("")) << "no menu";
    EXPECT_EQ(d.windowClass, Str("")) << "the default dialog class";
    EXPECT_EQ(d.title, title);
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.face, "MS Sans Serif");
    EXPECT_TRUE(d.paddingZero);
}

/* ---- The loaded catalog ---- */

class CatalogData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        /* One byte more than the stub's buffer, so an over-long catalog
         * is seen as such rather than cut off. */
        catalog_ = new Inflated(InflateRaw(MessageCatalog, MessageCatalogSize,
                                           CATALOG_BUFFER_SIZE + 1));
        // The buffer has exactly CATALOG_BUFFER_SIZE bytes, zero-filled, and min keeps the copy
        // inside it even when the inflated data is one byte longer.
        buffer_ = new std::vector<uint8_t>(CATALOG_BUFFER_SIZE, 0);
        std::memcpy(buffer_->data(), catalog_->bytes.data(),
                    std::min(catalog_->bytes.size(), (size_t)CATALOG_BUFFER_SIZE));
        // CatalogBuffer is pointed at the copy for the whole suite and cleared in
        // TearDownTestSuite before the copy is freed, so it never points at freed memory.
        CatalogBuffer = buffer_->data();
    }
    static void TearDownTestSuite()
    {
        CatalogBuffer = nullptr;
        delete buffer_;
        delete catalog_;
    }
    // The template is taken from its offset to the end of the inflated data; it is the catalog's
    // last entry, which the first test checks.
    static std::vector<uint8_t> MainTemplate()
    {
        const uint8_t *start = catalog_->bytes.data() + OffsetTable[CATALOG_TEMPLATE_ENTRY];
        const uint8_t *end = catalog_->bytes.data() + catalog_->bytes.size();
        return std::vector<uint8_t>(start, end);
    }
    static Inflated *catalog_;
    static std::vector<uint8_t> *buffer_;
};
Inflated *CatalogData::catalog_;
std::vector<uint8_t> *CatalogData::buffer_;

TEST_F(CatalogData, InflatesWholeWithinTheBufferLimits)
{
    EXPECT_TRUE(catalog_->complete);
    EXPECT_EQ(catalog_->unusedInput, 0u) << "MessageCatalogSize is more than the stream";
    // The bounds are literals; they are not derived from CATALOG_BUFFER_SIZE.
    EXPECT_LE(catalog_->bytes.size(), 5311u) << "would reach the guard bytes";
    EXPECT_LE(OffsetTable[CATALOG_TEMPLATE_ENTRY], 4289u)
        << "the 1024-byte template copy would run past the buffer";
    // With nothing after the template, the data's size is the template's offset plus its 302
    // bytes.
    EXPECT_EQ(catalog_->bytes.size(), OffsetTable[CATALOG_TEMPLATE_ENTRY] + 302u)
        << "the main dialog template is the last thing, 302 bytes";
}

TEST_F(CatalogData, OffsetsFollowTheTerminatingNuls)
{
    EXPECT_EQ(OffsetTable[0], 0u);
    // Each text ends in one NUL just before the next offset, so its length is the gap less one: a
    // 78-character entry 0 needs OffsetTable[1] to be 79.
    for (int n = 0; n < CATALOG_TEMPLATE_ENTRY; n++) {
        SCOPED_TRACE("entry " + std::to_string(n));
        // ASSERT stops at the first offset that fails to rise, before the subtraction below would
        // wrap.
        ASSERT_LT(OffsetTable[n], OffsetTable[n + 1]);
        size_t length = OffsetTable[n + 1] - OffsetTable[n] - 1;
        EXPECT_EQ(std::strlen(CatalogEntry(n)), length);
    }
}

TEST_F(CatalogData, TextsArePlainAscii)
{
    // Only the texts are checked; the template after them is binary.
    for (uint32_t i = 0; i < OffsetTable[CATALOG_TEMPLATE_ENTRY]; i++) {
        uint8_t c = catalog_->bytes[i];
        EXPECT_TRUE(c == 0 || c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << i;
    }
}

TEST_F(CatalogData, EveryUsedEntryHasItsExactText)
{
    // Entries not listed here are not checked.
    static const struct {
        int entry;
        const char *text;
    } expected[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {1, "Please insert disk %d in drive %s."},
        {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            "Insert disk number %d."},
        {5, "No password specified"},
        {6, "Incorrect password specified"},
        {7, "NOAUTO"}, /* keyword */
        {8, "Setup"},
        {9, "WAIT"}, /* keyword */
        {10, "&Done"},
        {11, "Are you sure that the SETUP program has completed?  Click Yes to exit, or Cancel "
             "to continue waiting."},
        {12, "If you Cancel now, temporary files will not be deleted.  Are you sure you want to "
             "Cancel now?"},
        {13, "AUTO"}, /* keyword */
        {14, "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"},
        {15, "Unable to create a temporary folder to extract to."},
        {17, "%s is still running; if you cancel now temporary files will not be deleted. "
             "Cancel Anyway?"},
        {18, "Error, no command has been defined."},
        {19, "Deleting temporary files"},
        {20, "Abort unzip operation?"},
        {22, "Unzip Aborted"},
        {23, "Error %d running command %s"},
        {24, "Error changing to \"Unzip To\" folder"},
        {25, "File %s already exists.  Overwrite file?"},
        {27, "\\TEMP"},
        {30, "The file %s is missing.\n\nIt is part of this package and must lie beside it, in the same "
             "folder.  Put it there and start the package again."},
        {31, "The file %s has the wrong size: it is incomplete or damaged.\n\nCopy or download it again, "
             "put it beside the package and start the package again."},
        {32, "The file %s is not part of this package: it comes from another package or another build, or "
             "it was renamed.\n\nPut the file that came with this package beside it and start the package "
             "again."},
        {38, "Can't create output file: %s"},
        {39, "Unsupported compression method"},
        {40, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
             "transfer error."},
        {41, "Invalid ZIP header.  Possible cause: file transfer error."},
        {42, "Could not create \"%s\" - unzip operation cancelled."},
        {44, "Unzipping %s"},
        {45, "Error writing to %s.  Possible cause: disk full."},
        {46, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {47, "I/O error on file.  Possible cause: file transfer error."},
        {49, "Zip file is damaged, truncated, or has been changed since it was created.   If "
             "you downloaded this file, try downloading again."},
        {50, "%s\n\n%s\n"},
        {56, "Drive %s is not a valid drive, unzip operation cancelled."},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE("entry " + std::to_string(e.entry));
        EXPECT_STREQ(CatalogEntry(e.entry), e.text);
    }
}

TEST_F(CatalogData, CreditTextNamesTheProduct)
{
    std::string credit = CatalogEntry(MSG_CREDITS);
    // rfind with position 0 matches only at the start, so this checks that the credit begins with
    // the product line.
    EXPECT_EQ(credit.rfind("Tarvex Self-Extractor\n", 0), 0u) << credit;
    /* It is the second half of the 500-byte About text ("%s\n\n%s\n"). */
    EXPECT_LT(credit.size(), 100u);
}

TEST_F(CatalogData, MainTemplateStartsWithItsStyle)
{
    const uint8_t *entry = (const uint8_t *)CatalogEntry(CATALOG_TEMPLATE_ENTRY);
    // These are the little-endian bytes of 0x90C800C4, so the entry's first byte is the template's
    // style word.
    const uint8_t style[4] = {0xC4, 0x00, 0xC8, 0x90};
    EXPECT_EQ(std::memcmp(entry, style, 4), 0);
}

TEST_F(CatalogData, MainTemplateHasTheDialogsControls)
{
    std::vector<uint8_t> bytes = MainTemplate();
    ASSERT_EQ(bytes.size(), 302u);
    // ExpectHeader also checks paddingZero, which covers the 8 bytes after the controls.
    Dialog d = ReadTemplate(bytes);
    ExpectHeader(d, 90, 132, 271, 66, "");
    EXPECT_EQ(d.count, 7);
    ExpectControls(d, {
        {120, Ord(kStatic), 6, 6, 20, 20, Ord(120), kChild | SS_ICON},
        {1, Ord(kButton), 215, 6, 50, 14, Str("&Setup"), kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {2, Ord(kButton), 215, 26, 50, 14, Str("Cancel"), kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {112, Ord(kButton), 215, 46, 50, 14, Str("&About"), kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {101, Ord(kStatic), 30, 6, 180, 40, Str(""), kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP},
        {109, Ord(kStatic), 30, 50, 180, 8, Str(""), kChild | SS_RIGHT | SS_NOPREFIX},
        {201, Str("meter"), 6, 47, 203, 13, Str(""), kChild | WS_BORDER},
    });
    /* The controls take 294 bytes; the rest of the 302 is zero padding. */
    EXPECT_EQ(d.end, 294u);
}

TEST(PasswordTemplateData, InflatesTo414BytesWithTheDialogsControls)
{
    // The limit is the stub's buffer for this template, so a template too large for it reads as
    // incomplete.
    Inflated t = InflateRaw(PasswordTemplate, PasswordTemplateSize, PASSWORD_TEMPLATE_BUFFER);
    EXPECT_TRUE(t.complete) << "must fit the 600-byte block";
    EXPECT_EQ(t.unusedInput, 0u) << "PasswordTemplateSize is more than the stream";
    ASSERT_EQ(t.bytes.size(), 414u);

    Dialog d = ReadTemplate(t.bytes);
    ExpectHeader(d, 71, 71, 186, 76, "Tarvex Self-Extractor - Password");
    EXPECT_EQ(d.count, 4);
    ExpectControls(d, {
        {401, Ord(kStatic), 6, 6, 174, 24,
         Str("This self-extracting Zip file is password protected.\n\nPlease type the &password:"),
         kChild | SS_LEFT | WS_GROUP},
        {402, Ord(kEdit), 6, 38, 174, 12, Str(""),
         kChild | ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
        {1, Ord(kButton), 35, 56, 50, 14, Str("OK"), kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {2, Ord(kButton), 101, 56, 50, 14, Str("Cancel"), kChild | BS_PUSHBUTTON | WS_TABSTOP},
    });
    // As in the main template, the last 8 of the 414 bytes are zero padding after the controls.
    EXPECT_EQ(d.end, 406u);
}

} // namespace
