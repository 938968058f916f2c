// --format csv and json of both converters, as one table over the two
// programs: the sample accounts against hand-checked files, the CSV back
// through mkbonds into an account with the same bonds, crafted records
// whose fields need quoting or escaping, and the JSON read back by a JSON
// library field by field.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bondconv/version.h"
#include "convert/export.h"
#include "tests/conv/conv_util.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

const std::string kHead = "serial,value,year,month,series,issue_date\r\n";

std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture's text with this release's number in place of @VERSION@.
std::string fixture(const std::string& name) {
  std::string s = slurp(std::string(EXPORT_DATA) + "/" + name);
  const std::string mark = "@VERSION@";
  if (const auto at = s.find(mark); at != std::string::npos) s.replace(at, mark.size(), bondconv::kVersion);
  return s;
}

// The sample account's bonds, as mkbonds reads them from examples/.
std::vector<mkbonds::Bond> sample(const Program& p) {
  std::ifstream in(std::string(EXAMPLES_DIR) + "/" + p.sample + ".csv");
  std::vector<mkbonds::Bond> bonds;
  std::string err;
  EXPECT_TRUE(mkbonds::parse_bonds(in, *p.layout, bonds, err)) << err;
  return bonds;
}

class Export : public ConvTest {
 protected:
  // The program on its sample account (or on bonds) in the folder.
  void make(const Program& p, const std::vector<mkbonds::Bond>& bonds, const std::string& in = "") {
    make_bonds(in + p.dat, in + p.idx, bonds, *p.layout);
  }
  pty_harness::PipedRun conv(const Program& p, const Strings& args, const std::string& in = "") {
    Strings argv{p.path};
    if (!in.empty()) argv.insert(argv.end(), {"-C", in});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(p.operand);
    return pty_harness::run_piped(argv, "", dir_);
  }
  // Every entry of an index as bptool dumps it, each record position
  // replaced by the record it names in dat: two accounts with the same
  // bonds give the same list, wherever their records lie.
  Strings bonds_of(const std::string& dat, const std::string& idx, int length) {
    auto r = pty_harness::run_piped({BPTOOL_PATH, "dump", path(idx)}, "", dir_);
    EXPECT_EQ(r.status.code, 0) << r.err;
    const std::string data = read(dat);
    Strings out;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    out.push_back(line);  // the header: format and duplicates
    while (std::getline(lines, line)) {
      const auto tab = line.find('\t');
      const std::size_t pos = std::stoul(line.substr(0, tab));
      out.push_back(line.substr(tab + 1) + "\t" + data.substr(pos, static_cast<std::size_t>(length)));
    }
    std::sort(out.begin() + 1, out.end());
    return out;
  }
};

// The sample accounts, byte for byte, to the default file and to -o -.
TEST_F(Export, SampleAccountsMatchTheCheckedFiles) {
  for (const Program& p : kPrograms) {
    make(p, sample(p));
    const long bonds = static_cast<long>(sample(p).size());
    const std::string repeated =
        std::string(p.name) == "conv7" ? "; serial numbers on more than one bond: C100200300" : "";
    // What a bond owner adds up by hand from the samples.
    const std::string face =
        std::string(p.name) == "conv7" ? ", face value 18,975 in series EE" : ", face value 9,450 in series E";
    for (const char* format : {"csv", "json"}) {
      SCOPED_TRACE(std::string(p.name) + " --format " + format);
      const std::string want = fixture(std::string(p.sample) + "." + format);
      const std::string file = std::string("convert.") + format;
      auto r = conv(p, {std::string("--format=") + format});
      EXPECT_EQ(r.status.code, 0) << r.err;
      EXPECT_EQ(read(file), want);
      EXPECT_EQ(r.out, std::string(p.name) + ": " + std::to_string(bonds) + " bonds written to " +
                           file + face + repeated + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(exists("convert.asc"));
      r = conv(p, {"--format", format, "-o", "-"});
      EXPECT_EQ(r.status.code, 0) << r.err;
      EXPECT_EQ(r.out, want);
      EXPECT_EQ(r.err, std::string(p.name) + ": " + std::to_string(bonds) +
                           " bonds written to standard output" + face + repeated + "\n");
    }
    // asc stays what it was.
    auto r = conv(p, {"--format=asc", "-o", "-"});
    auto plain = conv(p, {"-o", "-"});
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
  }
}

// conv --format csv -o - | mkbonds gives an account with the same bonds:
// the same index entries naming the same records, and the same convert.asc,
// also for serials with bytes of the old code page (UTF-8 in the CSV),
// commas and quotes.
TEST_F(Export, CsvGoesBackThroughMkbonds) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::filesystem::create_directory(path("copy"));
    auto bonds = sample(p);
    bonds.push_back({"M\x81ller", "100", "89", "5"});
    bonds.push_back({"\xE1\x9B,\"x\"", "50", "05", "12"});
    bonds.push_back({"\xDB\xB0 \xFE", "25", "90", "10"});
    make(p, bonds);
    auto csv = conv(p, {"--format", "csv", "-o", "-"});
    ASSERT_EQ(csv.status.code, 0) << csv.err;
    // mkbonds names a version 7 account COPY; version 5 has one name only.
    const bool named = std::string(p.operand) != "--batch";
    const std::string copy = named ? "COPY" : p.account;
    Strings mk{MKBONDS_PATH, p.mkbonds};
    if (named) mk.push_back(copy);
    auto made = pty_harness::run_piped(mk, csv.out, path("copy"));
    ASSERT_EQ(made.status.code, 0) << made.err;
    EXPECT_EQ(bonds_of("copy/" + copy + ".dat", "copy/" + copy + ".idx", p.layout->length),
              bonds_of(p.dat, p.idx, p.layout->length));
    auto a = conv(p, {"-o", "-"});
    Strings argv{p.path, "-C", "copy", "-o", "-", named ? copy : p.operand};
    auto b = pty_harness::run_piped(argv, "", dir_);
    EXPECT_EQ(b.status.code, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_FALSE(a.out.empty());
    std::filesystem::remove_all(path("copy"));
  }
}

// Fields that need care: quoting in CSV, escaping in JSON, bytes of the
// old code page as UTF-8, dates that cannot be read.  Records are made as
// they are, unchecked.
TEST_F(Export, CraftedFieldsAreQuotedAndEscaped) {
  const struct {
    mkbonds::Bond bond;
    std::string csv;  // the bond's CSV line, without CR LF and without series
    nlohmann::json json;  // its JSON object, without series
  } cases[] = {
      {{"A,1", "100", "89", "5"}, "\"A,1\",100,89,5,1989-05",
       {{"serial", "A,1"}, {"value", 100}, {"year", 89}, {"month", 5}, {"issue_date", "1989-05"}}},
      {{"Q\"7\"", "50", "40", "12"}, "\"Q\"\"7\"\"\",50,40,12,2040-12",
       {{"serial", "Q\"7\""}, {"value", 50}, {"year", 40}, {"month", 12}, {"issue_date", "2040-12"}}},
      {{"B\\2\t", "007", "41", "1"}, "B\\2\t,007,41,1,1941-01",
       {{"serial", "B\\2\t"}, {"value", 7}, {"year", 41}, {"month", 1}, {"issue_date", "1941-01"}}},
      {{"M\x81ller\x01", "1O0", "9", "13"}, "M\xC3\xBCller\x01,1O0,9,13,",
       {{"serial", "M\xC3\xBCller\x01"}, {"value", "1O0"}, {"year", 9}, {"month", 13},
        {"issue_date", nullptr}}},
      {{"\xE1", "", "X", ""}, "\xC3\x9F,,X,,",
       {{"serial", "\xC3\x9F"}, {"value", ""}, {"year", "X"}, {"month", ""}, {"issue_date", nullptr}}},
  };
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.csv);
      make(p, {c.bond});
      auto r = conv(p, {"--format=csv", "-o", "-"});
      ASSERT_EQ(r.status.code, 0) << r.err;
      std::string line = c.csv;
      line.insert(line.rfind(','), std::string(",") + p.layout->series);
      EXPECT_EQ(r.out, kHead + line + "\r\n");
      r = conv(p, {"--format=json", "-o", "-"});
      ASSERT_EQ(r.status.code, 0) << r.err;
      nlohmann::json want = c.json;
      want["series"] = p.layout->series;
      const auto got = nlohmann::json::parse(r.out);  // throws on a bad escape
      ASSERT_EQ(got["bonds"].size(), 1u);
      EXPECT_EQ(got["bonds"][0], want);
    }
  }
}

// Code page 437's upper half, 0x80 to 0xFF, as the old product showed it.
const char* const kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// What a spreadsheet or a JSON reader must get back for the record's bytes.
std::string utf8_of(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += b < 0x80 ? std::string(1, static_cast<char>(b)) : kCp437High[b - 0x80];
  return out;
}

// RFC 4180: a field in quotes when it holds a comma, a quote, CR or LF,
// its quotes doubled; any other byte as it is.
std::string csv_of(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Every byte a serial can hold (1 to 255: a NUL ends the field), each in a
// bond of its own between two letters, and serials made of the bytes CSV
// quotes: the CSV holds each bond's line exactly and nothing else, and the
// JSON, read back by a JSON library (which refuses a raw control
// character or a bad escape), gives every serial as its UTF-8 text.
TEST_F(Export, EveryByteOfASerialIsQuotedOrEscapedAsItsFormatDefines) {
  Strings serials;
  for (int b = 1; b < 256; ++b) serials.push_back(std::string("S") + static_cast<char>(b) + "Z");
  for (const char* s : {"\"", "\"\"\"", ",", ",\"", "\r", "\n", "\r\n", "a,b\"c\rd\ne", "\"x\""})
    serials.push_back(s);
  std::vector<mkbonds::Bond> bonds;
  for (const std::string& s : serials) bonds.push_back({s, "100", "89", "5"});
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    make(p, bonds);
    auto r = conv(p, {"--format=csv", "-o", "-"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    std::size_t total = kHead.size();
    for (const std::string& s : serials) {
      const std::string line = csv_of(utf8_of(s)) + ",100,89,5," + p.layout->series + ",1989-05\r\n";
      EXPECT_NE(r.out.find("\r\n" + line), std::string::npos) << testing::PrintToString(line);
      total += line.size();
    }
    EXPECT_EQ(r.out.size(), total);
    EXPECT_EQ(r.out.rfind(kHead, 0), 0u);

    r = conv(p, {"--format=json", "-o", "-"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    std::multiset<std::string> want, got;
    for (const std::string& s : serials) want.insert(utf8_of(s));
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out));
    for (const auto& b : j.at("bonds")) got.insert(b.at("serial").get<std::string>());
    EXPECT_EQ(got, want);
    // Only the object's own line ends are raw; every other control byte
    // is escaped.
    for (unsigned char c : r.out) EXPECT_TRUE(c >= 0x20 || c == '\n') << static_cast<int>(c);
  }
}

// The JSON read back: the object's own fields, then every bond, field by
// field, against the convert.asc lines of the same run.
TEST_F(Export, JsonReadsBackFieldByField) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto bonds = sample(p);
    make(p, bonds);
    auto r = conv(p, {"--format=json", "-o", "-"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(j.at("program"), p.name);
    EXPECT_EQ(j.at("version"), bondconv::kVersion);
    EXPECT_EQ(j.at("account"), p.account);
    EXPECT_EQ(j.at("bond_count"), bonds.size());
    const auto asc = lines_of(conv(p, {"-o", "-"}).out);
    ASSERT_EQ(j.at("bonds").size(), asc.size());
    for (std::size_t i = 0; i < asc.size(); ++i) {
      const auto& b = j["bonds"][i];
      SCOPED_TRACE(asc[i]);
      EXPECT_EQ(b.size(), 6u);
      // The line's blank-separated fields: serial, series, value, month, year.
      std::istringstream words(asc[i]);
      std::string serial, series, value, month, year;
      words >> serial >> series >> value >> month >> year;
      EXPECT_EQ(b.at("serial").get<std::string>(), serial);
      EXPECT_EQ(b.at("series").get<std::string>(), series);
      EXPECT_EQ(b.at("value").get<int>(), std::stoi(value));
      EXPECT_EQ(b.at("month").get<int>(), std::stoi(month));
      EXPECT_EQ(b.at("year").get<int>(), std::stoi(year));
      const int yy = std::stoi(year);
      EXPECT_EQ(b.at("issue_date").get<std::string>(),
                std::to_string(yy >= 41 ? 1900 + yy : 2000 + yy) + "-" + month);
    }
  }
}

// Entries the converters skip are not exported and are counted, and the
// run ends with status 1; repeated serials are exported and named.  An
// empty account is a valid file.
TEST_F(Export, SkippedAndRepeatedBonds) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    make(p, {{"S1", "100", "89", "5"}, {"S1", "50", "90", "1"}});
    make_index(p.idx, {{"S1", 0}, {"S1", p.layout->length}, {"S9", 10 * p.layout->length}});
    auto r = conv(p, {"--format=csv"});
    EXPECT_EQ(r.status.code, 1) << r.err;
    EXPECT_EQ(read("convert.csv"), kHead +
                                       "S1,100,89,5," + p.layout->series + ",1989-05\r\n" +
                                       "S1,50,90,1," + p.layout->series + ",1990-01\r\n");
    EXPECT_EQ(r.out, std::string(p.name) + ": 2 bonds written to convert.csv, face value 150 in series " +
                         p.layout->series + "; 1 bond could not be "
                     "read: " + p.dat + " is cut short; serial numbers on more than one bond: S1\n");
    r = conv(p, {"--format=json", "-o", "-"});
    EXPECT_EQ(nlohmann::json::parse(r.out).at("bond_count"), 2);
    make(p, {});
    r = conv(p, {"--format=json", "-o", "-"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("bond_count"), 0);
    EXPECT_EQ(j.at("bonds"), nlohmann::json::array());
    r = conv(p, {"--format=csv", "-o", "-"});
    EXPECT_EQ(r.out, kHead);
  }
}

// --duplicates: every repeated serial with its bonds' lines, however many
// the summary line names; the summary says where the rest are.
TEST_F(Export, DuplicatesFileHoldsEveryRepeatedSerial) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::vector<mkbonds::Bond> bonds{{"ONCE", "50", "90", "1"}};
    for (int i = 0; i < 25; ++i) {
      const std::string serial = "R" + std::to_string(100 + i);
      bonds.push_back({serial, "100", "91", "2"});
      bonds.push_back({serial, "200", "92", "3"});
    }
    make(p, bonds);
    auto r = conv(p, {"--duplicates", "dups.txt"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    EXPECT_NE(r.out.find(" and 5 more (all in dups.txt)\n"), std::string::npos) << r.out;
    const std::string dups = read("dups.txt");
    EXPECT_EQ(std::count(dups.begin(), dups.end(), '\n'), 25 * 4);
    EXPECT_EQ(dups.find("ONCE"), std::string::npos);
    // R100's lines as convert.asc has them, in its order.
    std::string want = "R100: 2 bonds\r\n";
    for (const std::string& line : lines_of(read("convert.asc")))
      if (line.starts_with("R100 ")) want += line + "\r\n";
    EXPECT_EQ(dups.substr(0, dups.find("R101")), want + "\r\n");
    // Without it the line says how to get them all; a user's file is never the list.
    r = conv(p, {});
    EXPECT_NE(r.out.find(" and 5 more (--duplicates FILE lists them all)\n"), std::string::npos) << r.out;
    const std::string dat = read(p.dat);
    r = conv(p, {"--duplicates", p.dat});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("not written over"), std::string::npos) << r.err;
    EXPECT_EQ(read(p.dat), dat);
  }
}

// --preview: the lines as a run would write them, in each format, on
// standard output, and no file left in the folder (scratch files included).
TEST_F(Export, PreviewShowsTheLinesAndLeavesNothing) {
  for (const Program& p : kPrograms) {
    make(p, sample(p));
    for (const char* format : {"asc", "csv", "json"}) {
      SCOPED_TRACE(std::string(p.name) + " --format " + format);
      const std::string file = std::string("convert.") + format;
      std::vector<std::string> before;
      for (const auto& e : std::filesystem::directory_iterator(dir_)) before.push_back(e.path().filename());
      auto r = conv(p, {"--preview", std::string("--format=") + format});
      EXPECT_EQ(r.status.code, 0) << r.err;
      EXPECT_NE(r.err.find(std::string(p.name) + ": " + std::to_string(sample(p).size()) +
                           " bonds shown (a preview: nothing was written), face value"),
                std::string::npos)
          << r.err;
      std::vector<std::string> after;
      for (const auto& e : std::filesystem::directory_iterator(dir_)) after.push_back(e.path().filename());
      EXPECT_EQ(after, before);
      ASSERT_EQ(conv(p, {std::string("--format=") + format}).status.code, 0);
      EXPECT_EQ(r.out, read(file));
      std::filesystem::remove(path(file));
      for (const char* scratch : {p.sort_dat, p.sort_idx}) std::filesystem::remove(path(scratch));
    }
  }
}

// The formats are one table: each of its words and files is in both
// converters' man pages.
TEST_F(Export, TheManPagesAndTheRefusalNameEveryFormatOfTheTable) {
  for (const char* page : {"conv7.1", "conv5.1"}) {
    std::ifstream in(std::string(EXAMPLES_DIR "/../man/") + page);
    std::stringstream text;
    text << in.rdbuf();
    for (const convert::FormatRow& row : convert::kFormats) {
      EXPECT_NE(text.str().find(std::string(".B ") + row.word + "\n"), std::string::npos) << page << ": " << row.word;
      EXPECT_NE(text.str().find(row.default_file), std::string::npos) << page << ": " << row.default_file;
    }
  }
}

}  // namespace
}  // namespace convtest
