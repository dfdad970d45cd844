// --folder builds that do not depend on the build machine: member times
// in UTC in every time zone (TZ), capped at SOURCE_DATE_EPOCH, and an
// encrypted build whose check bytes fit its times in every zone.
#include "builder.h"
#include "fixture.h"
#include "folder.h"
#include "stubrun.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace tvsfxtest {
namespace {

namespace fs = std::filesystem;

// 2021-03-14 06:59:58 UTC: in New York the night of the change to
// daylight saving time (01:59:58 EST, a minute before the clock jumps from
// 02:00 to 03:00), in Tokyo 15:59:58 of the same day.
constexpr std::time_t kT0 = 1615705198;

struct Entry {
    std::string path;  // a folder's ends in "/"
    std::time_t mtime;
};

// Files and folders whose times cross midnight, an hour and the change to
// daylight saving time in New York.
const std::vector<Entry> kTree = {
    {"a.txt", kT0},           {"b.txt", kT0 + 2},          {"c.txt", kT0 + 3600},
    {"late/", kT0 + 61200},   {"late/d.txt", kT0 + 61202}, {"old.txt", 315532799},  // 1979-12-31 23:59:59
};

// An environment variable set for the test and restored afterwards.
class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvVar() {
        if (saved_) setenv(name_, saved_->c_str(), 1);
        else unsetenv(name_);
        tzset();
    }
    void Set(const std::string& value) {
        setenv(name_, value.c_str(), 1);
        tzset();
    }
    void Unset() {
        unsetenv(name_);
        tzset();
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class ReproducibleTest : public ::testing::Test {
public:
    TempDir dir;
    EnvVar tz{"TZ"};
    EnvVar epoch{"SOURCE_DATE_EPOCH"};

    void SetUp() override {
        epoch.Unset();
        for (const Entry& e : kTree) {
            const std::string path = dir / ("src/" + e.path);
            if (e.path.back() == '/') fs::create_directories(path);
            else {
                fs::create_directories(fs::path(path).parent_path());
                WriteBytes(path, Lines(e.path.size() * 10));
            }
        }
        for (const Entry& e : kTree) {
            struct timespec ts[2] = {{e.mtime, 0}, {e.mtime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / ("src/" + e.path)).c_str(), ts, 0), 0) << e.path;
        }
    }

    // Sets TZ and checks that it took: the zone's clock differs from UTC
    // at kT0 (a zone name needs the time zone data of the system).
    void Zone(const std::string& tzValue) {
        tz.Set(tzValue);
        struct tm local, utc;
        localtime_r(&kT0, &local);
        gmtime_r(&kT0, &utc);
        if (tzValue != "UTC0") {
            ASSERT_NE(local.tm_hour, utc.tm_hour) << "TZ=" << tzValue << " is not in effect";
        }
    }

    Bytes Pack(const std::string& password = "") {
        tvsfx::FolderOptions o;
        o.password = password;
        return tvsfx::PackFolder(dir / "src", o);
    }

    // "NAME YYYY-MM-DD hh:mm:ss" per member, as Python's zipfile reads the
    // archive's times.
    std::vector<std::string> Times(const Bytes& zip) {
        WriteBytes(dir / "list.zip", zip);
        std::string log;
        EXPECT_EQ(Shell("python3 -c \"import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                        "print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\" '" +
                            dir / "list.zip" + "'",
                        &log),
                  0)
            << log;
        std::vector<std::string> lines;
        for (std::size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(log.substr(start, nl - start));
        return lines;
    }
};

// kTree's members with their times in UTC (rounded down to even seconds,
// 1979 raised to 1980), as Times lists them.
const std::vector<std::string> kUtcTimes = {
    "a.txt 2021-03-14 06:59:58", "b.txt 2021-03-14 07:00:00",      "c.txt 2021-03-14 07:59:58",
    "late/ 2021-03-14 23:59:58", "late/d.txt 2021-03-15 00:00:00", "old.txt 1980-01-01 00:00:00"};

const char* const kZones[] = {"UTC0", "Asia/Tokyo", "America/New_York", "EST5EDT,M3.2.0,M11.1.0", "JST-9"};

TEST_F(ReproducibleTest, SameTreeSameBytesInEveryZone) {
    Zone("UTC0");
    const Bytes reference = Pack();
    EXPECT_EQ(Times(reference), kUtcTimes);
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        Zone(zone);
        const Bytes zip = Pack();
        EXPECT_TRUE(zip == reference);
        EXPECT_EQ(Times(zip), kUtcTimes);
    }
}

// libzip takes an encrypted member's check byte from the local clock; the
// stub compares it with the high byte of the member's (UTC) time.
TEST_F(ReproducibleTest, EncryptedBuildOpensInEveryZone) {
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        Zone(zone);
        const Bytes zip = Pack("secret");
        EXPECT_EQ(Times(zip), kUtcTimes);
        const WalkResult w = StubWalk({zip}, 0, false, "secret");
        EXPECT_EQ(w.error, "");
        EXPECT_EQ(w.members.size(), kTree.size());
    }
}

// SOURCE_DATE_EPOCH caps every time: a later one becomes it, an earlier
// one stays.
struct EpochCase {
    const char* name;
    std::string epoch;
    std::vector<std::string> times;  // as Times lists them
};

void PrintTo(const EpochCase& c, std::ostream* os) { *os << c.name; }

class EpochTest : public ReproducibleTest, public ::testing::WithParamInterface<EpochCase> {};

TEST_P(EpochTest, CapsTheTimes) {
    Zone("Asia/Tokyo");
    epoch.Set(GetParam().epoch);
    EXPECT_EQ(Times(Pack()), GetParam().times);
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, EpochTest,
    ::testing::Values(
        EpochCase{"before_every_file", "1600000000",  // 2020-09-13 12:26:40
                  {"a.txt 2020-09-13 12:26:40", "b.txt 2020-09-13 12:26:40", "c.txt 2020-09-13 12:26:40",
                   "late/ 2020-09-13 12:26:40", "late/d.txt 2020-09-13 12:26:40", "old.txt 1980-01-01 00:00:00"}},
        EpochCase{"between", std::to_string(kT0 + 3599),
                  {"a.txt 2021-03-14 06:59:58", "b.txt 2021-03-14 07:00:00", "c.txt 2021-03-14 07:59:56",
                   "late/ 2021-03-14 07:59:56", "late/d.txt 2021-03-14 07:59:56", "old.txt 1980-01-01 00:00:00"}},
        EpochCase{"after_every_file", "2000000000", kUtcTimes},
        EpochCase{"zero", "0",
                  {"a.txt 1980-01-01 00:00:00", "b.txt 1980-01-01 00:00:00", "c.txt 1980-01-01 00:00:00",
                   "late/ 1980-01-01 00:00:00", "late/d.txt 1980-01-01 00:00:00", "old.txt 1980-01-01 00:00:00"}},
        EpochCase{"empty_is_unset", "", kUtcTimes}),
    [](const ::testing::TestParamInfo<EpochCase>& i) { return std::string(i.param.name); });

class BadEpochTest : public ReproducibleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadEpochTest, IsRefused) {
    epoch.Set(GetParam());
    try {
        Pack();
        ADD_FAILURE() << "taken";
    } catch (const tvsfx::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(std::string("SOURCE_DATE_EPOCH is \"") + GetParam() +
                                                  "\", not a decimal count of seconds since 1970-01-01 00:00:00 UTC",
                                              0),
                  0u)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Epochs, BadEpochTest,
                         ::testing::Values("yesterday", "-5", "+5", "1.5", " 1600000000", "1600000000 ", "1e9",
                                           "99999999999999999999"));

}  // namespace
}  // namespace tvsfxtest
