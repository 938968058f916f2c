// What the converters promise about the user's files, over both programs:
// nothing is created from a name, no link or FIFO is written through, one
// run per folder, convert.asc replaced whole or not at all, a damaged index
// stops the run before anything is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/btree/util.h"
#include "tests/conv/conv_util.h"
#include "platform/file.h"

namespace convtest {
namespace {

using Strings = std::vector<std::string>;

// Every entry of the folder: its kind, and its bytes or link target.
using Snapshot = std::map<std::string, std::string>;

class Safety : public ConvTest {
 protected:
  Snapshot snapshot() const {
    Snapshot s;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (e.is_symlink())
        s[name] = "link " + std::filesystem::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        s[name] = "file " + read(name);
      else
        s[name] = "other";
    }
    return s;
  }

  // Runs p with input, killed after 30 s should it hang (a FIFO opened).
  pty_harness::PipedRun run_guarded(const Program& p, const std::string& input) {
    return pty_harness::run_piped({"/usr/bin/timeout", "-s", "KILL", "30", p.path}, input, dir_);
  }

  std::vector<mkbonds::Bond> bonds(int n, const std::string& prefix = "S") const {
    std::vector<mkbonds::Bond> v;
    for (int i = 0; i < n; ++i)
      v.push_back({prefix + std::to_string(100000 + i), std::to_string(25 + i % 7 * 25),
                   std::to_string(40 + i % 50), std::to_string(1 + i % 12)});
    return v;
  }

  // Temporaries of a replacement that were left behind.
  Strings temporaries() const {
    Strings out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".bondconv-tmp.")) out.push_back(e.path());
    return out;
  }
};

// A typo, an empty line, the end of input, a name with its extension, an
// answers file without the key line, the wrong folder, a data file missing
// beside its index: the folder comes out byte for byte as it was.
TEST_F(Safety, NoAccountLeavesTheFolderAsItWas) {
  enum Folder { kOtherAccount, kEmpty, kIndexOnly };
  const struct {
    const Program& program;
    const char* why;
    Folder folder;
    std::string input;
    std::string err;
  } cases[] = {
      {kConv7, "typo", kOtherAccount, "\nrobni\n",
       "conv7: ROBNI.dat: No such file or directory; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "empty line", kOtherAccount, "\n\n",
       "conv7: no account name was given (the name was left empty, or Esc was pressed), so nothing was converted; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "end of input at the prompt", kOtherAccount, "\n",
       "conv7: no account name was given (the name was left empty, or Esc was pressed), so nothing was converted; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "no input at all", kOtherAccount, "",
       "conv7: no account name was given (the name was left empty, or Esc was pressed), so nothing was converted; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "extension typed", kOtherAccount, "\nother.dat\n",
       "conv7: OTHER.DA.dat: No such file or directory; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "no key line", kOtherAccount, "OTHER\n",
       "conv7: THER.dat: No such file or directory; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv7, "empty folder", kEmpty, "\nrobin\n",
       "conv7: ROBIN.dat: No such file or directory; this folder holds no account (a .dat file "
       "with its .idx file)\n"},
      {kConv7, "index without data file", kIndexOnly, "\nrobin\n",
       "conv7: ROBIN.dat: No such file or directory; accounts in this folder: OTHER; convert it with this command:\n    conv7 OTHER\n"},
      {kConv5, "wrong folder", kOtherAccount, "\n", "conv5: pellin.dat: No such file or directory\n"},
      {kConv5, "empty folder", kEmpty, "\n", "conv5: pellin.dat: No such file or directory\n"},
      {kConv5, "index without data file", kIndexOnly, "\n",
       "conv5: pellin.dat: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + ": " + c.why);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    write("convert.asc", "older result\r\n");
    if (c.folder != kEmpty) {
      make_bonds("OTHER.dat", "OTHER.idx", bonds(3), convert::kBondRec);
      // What an empty name once made: never taken for an account.
      write(".dat", "");
      make_index(".idx", {});
    }
    if (c.folder == kIndexOnly) {
      make_account(c.program, bonds(40));
      ::unlink(path(c.program.dat).c_str());
    }
    const Snapshot before = snapshot();
    auto r = run(c.program.path, c.input);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("KAVLOAD"), std::string::npos);
    EXPECT_EQ(snapshot(), before);
  }
}

// An account on read-only media: the scratch files go to the system's
// temporary folder (TMPDIR) or --scratch DIR as temporaries removed at the
// end, also when the run fails; the result goes where -o says, and without
// -o nothing is done.  The folder is made read-only by a mount of its own
// (a permission would not stop root).
TEST_F(Safety, ReadOnlyAccountFolder) {
  const std::string ro = path("ro"), tmp = path("tmp"), scr = path("scr"), out = path("out");
  const std::string mount_ro =
      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" || exit 99; cd \"$0\" && "
      "TMPDIR=\"$1\" && export TMPDIR && shift && exec \"$@\"";
  auto run_ro = [&](const Strings& command, const std::string& input) {
    Strings argv{"/usr/bin/unshare", "-rm", "/bin/sh", "-c", mount_ro, ro, tmp};
    argv.insert(argv.end(), command.begin(), command.end());
    return pty_harness::run_piped(argv, input, dir_);
  };
  std::filesystem::create_directory(ro);
  if (run_ro({"/bin/true"}, "").status.code != 0) GTEST_SKIP() << "no read-only mount can be made here";
  const std::string refused = ": " + ro +
                              ": this folder cannot be written (Read-only file system); nothing was done: give -o FILE "
                              "for the result elsewhere, and --scratch DIR for the scratch files (else they go to " +
                              tmp + ")\n";
  const struct {
    const Program& p;
    Strings args;
    const char* input;
    int code;
    const char* result;  // in out/, "" none, "-" standard output
    std::string err;     // the end of standard error when it starts with the program's name, else a part of the output
  } cases[] = {
      {kConv7, {"ROBIN"}, "", 1, "", "conv7" + refused},
      {kConv5, {"--batch"}, "", 1, "", "conv5" + refused},
      {kConv7, {}, "\nrobin\n", 1, "", "conv7" + refused},
      {kConv7, {"-o", "../out/r.asc", "ROBIN"}, "", 0, "r.asc", "1 bond written to"},
      {kConv5, {"--batch", "--scratch", "../scr", "-o", "../out/p.asc"}, "", 0, "p.asc", "1 bond written to"},
      {kConv7, {"-o", "../out/r.asc"}, "\nrobin\n", 0, "r.asc", "1 bond written to"},
      {kConv5, {"--batch", "-o", "-"}, "", 0, "-", "1 bond written to"},
      // A preview writes nothing: its scratch files are temporaries elsewhere.
      {kConv7, {"--preview", "ROBIN"}, "", 0, "-", "1 bond shown"},
      {kConv5, {"--preview", "--batch"}, "", 0, "-", "1 bond shown"},
      // A result in the read-only folder fails; the scratch files go too.
      {kConv7, {"-o", "r.asc", "ROBIN"}, "", 1, "", "r.asc: cannot create"},
  };
  for (const auto& c : cases) {
    std::string line = c.p.name;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    for (const std::string& d : {ro, tmp, scr, out}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directory(d);
    }
    make_bonds("ro/" + std::string(c.p.dat), "ro/" + std::string(c.p.idx), {{"A1", "25", "80", "1"}}, *c.p.layout);
    const std::string dat = read("ro/" + std::string(c.p.dat)), idx = read("ro/" + std::string(c.p.idx));
    Strings command{c.p.path};
    command.insert(command.end(), c.args.begin(), c.args.end());
    auto r = run_ro(command, c.input);
    EXPECT_EQ(r.status.code, c.code) << r.err;
    const std::string result = c.result;
    if (c.err.starts_with(c.p.name)) {
      EXPECT_EQ(r.err.substr(std::min(r.err.size(), r.err.rfind(c.p.name))), c.err) << r.out;
    } else {
      EXPECT_NE((r.out + r.err).find(c.err), std::string::npos) << r.err;
    }
    if (result == "-") {
      EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;
    } else if (!result.empty()) {
      EXPECT_EQ(lines_of(read("out/" + result)).size(), 1u);
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(out));
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_TRUE(std::filesystem::is_empty(scr));
    EXPECT_EQ(read("ro/" + std::string(c.p.dat)), dat);
    EXPECT_EQ(read("ro/" + std::string(c.p.idx)), idx);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ro), {}), 2);
  }
}

// A symbolic link (to another account's file, or to a name not there) or a
// FIFO at a scratch or result name is refused and nothing is written
// through it; a hard link is replaced by a file of its own.
TEST_F(Safety, LinksAndFifosAtScratchAndResultNames) {
  enum Obstacle { kSymlink, kDanglingSymlink, kFifo, kHardLink };
  const char* const kObstacle[] = {"symbolic link", "dangling symbolic link", "FIFO", "hard link"};
  for (const Program& p : kPrograms) {
    for (const char* name : {p.layout->sortdat, p.layout->sortidx, "convert.asc"}) {
      for (Obstacle o : {kSymlink, kDanglingSymlink, kFifo, kHardLink}) {
        SCOPED_TRACE(std::string(p.name) + " " + name + ": " + kObstacle[o]);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        make_account(p, bonds(30));
        make_bonds("OTHER.dat", "OTHER.idx", bonds(5, "T"), convert::kBondRec);
        const std::string other_dat = read("OTHER.dat"), other_idx = read("OTHER.idx");
        const std::string target = std::string(name).ends_with(".idx") ? "OTHER.idx" : "OTHER.dat";
        if (std::string(name) != "convert.asc") write("convert.asc", "older result\r\n");
        switch (o) {
          case kSymlink:
            ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0);
            break;
          case kDanglingSymlink:
            ASSERT_EQ(::symlink("elsewhere.txt", path(name).c_str()), 0);
            break;
          case kFifo:
            ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0);
            break;
          case kHardLink:
            ASSERT_EQ(::link(path(target).c_str(), path(name).c_str()), 0);
            break;
        }
        auto r = run_guarded(p, p.answers);
        EXPECT_EQ(read("OTHER.dat"), other_dat);
        EXPECT_EQ(read("OTHER.idx"), other_idx);
        EXPECT_FALSE(exists("elsewhere.txt"));
        EXPECT_TRUE(temporaries().empty());
        struct stat st;
        ASSERT_EQ(::lstat(path(name).c_str(), &st), 0);
        if (o == kHardLink) {
          EXPECT_EQ(r.status.code, 0) << r.err;
          EXPECT_TRUE(S_ISREG(st.st_mode));
          EXPECT_EQ(st.st_nlink, 1u);
          EXPECT_EQ(lines_of(read("convert.asc")).size(), 30u);
        } else {
          const char* why = o == kFifo ? "is a FIFO, not a regular file"
                                       : "is a symbolic link; not written through";
          EXPECT_EQ(r.status.code, 1);
          EXPECT_EQ(r.err, std::string(p.name) + ": " + name + ": cannot create: " + why + "\n");
          EXPECT_EQ(r.out, std::string("\n  Cannot create ") + name + ": " + why + "\n");
          EXPECT_EQ(o == kFifo, S_ISFIFO(st.st_mode));
          if (std::string(name) != "convert.asc") {
            EXPECT_EQ(read("convert.asc"), "older result\r\n");
          }
        }
      }
    }
  }
}

// An account file that is a device (a link to /dev/zero reads as endless
// blank bonds) or a FIFO is refused before a byte is read, without
// waiting, and nothing is written.
TEST_F(Safety, AccountFilesThatAreNotRegularAreRefused) {
  for (const Program& p : kPrograms) {
    for (const bool data : {true, false}) {
      for (const bool fifo : {false, true}) {
        const std::string name = data ? p.dat : p.idx;
        SCOPED_TRACE(std::string(p.name) + " " + name + (fifo ? " FIFO" : " /dev/zero"));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        make_account(p, bonds(3));
        write("convert.asc", "older result\r\n");
        std::filesystem::remove(path(name));
        if (fifo)
          ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0);
        else
          std::filesystem::create_symlink("/dev/zero", path(name));
        const Snapshot before = snapshot();
        auto r = run_guarded(p, p.answers);
        EXPECT_EQ(r.status.code, 1);
        EXPECT_NE(r.err.find(name + (fifo ? ": is a FIFO, not a regular file; it is not read"
                                          : ": is a device, not a regular file; it is not read")),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(), before);
      }
    }
  }
}

// While one run waits at its title window, a second one in the folder, of
// either program, or a shell on the index, stops at once and touches
// nothing; the first then ends as usual.
TEST_F(Safety, TwoRunsAtOnce) {
  for (const Program& first : kPrograms) {
    for (const Program& second : kPrograms) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      make_account(kConv7, bonds(20));
      make_account(kConv5, bonds(10));
      write("convert.asc", "older result\r\n");
      pty_harness::Options o;
      o.cwd = dir_;
      pty_harness::Session s({first.path}, o);
      ASSERT_TRUE(s.wait_for_text("press any key ..."));
      const Snapshot before = snapshot();
      auto r = run(second.path, second.answers);
      EXPECT_EQ(r.status.code, 1);
      EXPECT_EQ(r.out, "");
      // The holder as the system names it: the first program's process.
      EXPECT_EQ(r.err, std::string(second.name) + ": " + std::filesystem::canonical(dir_).string() +
                           ": another program is writing in this folder (" + first.name + ", process " +
                           std::to_string(s.pid()) + "); try again when it is done\n");
      EXPECT_EQ(snapshot(), before);
      // Nor may a shell add to the account's index during the conversion.
      r = pty_harness::run_piped({BPTOOL_PATH, "shell", first.idx}, "add X 1\n", dir_);
      EXPECT_EQ(r.status.code, 1);
      EXPECT_EQ(r.err, "bptool: " + std::filesystem::canonical(dir_).string() +
                           ": another program is writing in this folder (" + std::string(first.name) +
                           ", process " + std::to_string(s.pid()) + "); try again when it is done\n");
      EXPECT_EQ(snapshot(), before);
      s.send(" ");
      if (&first == &kPrograms[0]) {
        ASSERT_TRUE(s.wait_for_text("Enter Accounts"));
        s.send("robin\r");
      }
      ASSERT_TRUE(s.wait_exit());
      EXPECT_EQ(s.exit_status().code, 0);
      EXPECT_EQ(lines_of(read("convert.asc")).size(), &first == &kPrograms[0] ? 20u : 10u);
    }
  }
}

// Starts argv in the folder with input on a pipe, its output streams on
// /dev/null; returns its process id.  With keep, the pipe stays open and
// *keep is its writing end.
pid_t spawn(const Strings& argv, const std::string& dir, const std::string& input, int* keep = nullptr) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(in[0]);
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
  }
  if (keep)
    *keep = in[1];
  else
    ::close(in[1]);
  return pid;
}

// While a shell holds an index of the folder open, every writer there (a
// second shell, the converters, load, recover, mkbonds) is refused with
// who holds the lock, and the folder is left as it was; then the shell
// ends as usual.
TEST_F(Safety, EveryWriterIsRefusedWhileAShellHoldsTheFolder) {
  make_account(kConv7, bonds(20));
  make_account(kConv5, bonds(10));
  write("convert.asc", "older result\r\n");
  write("d.txt", "#bptool-dump 1 nodup\n1\ta\n");
  int input = -1;
  const pid_t shell = spawn({BPTOOL_PATH, "shell", "ROBIN.idx"}, dir_, "first\n", &input);
  // Until the shell holds the lock (asked without taking it: a lock held
  // here for a moment would refuse the shell) and has made its working
  // copy of the index, which it does once it holds the lock.
  const auto working_copy_made = [&] {
    for (const auto& [name, bytes] : snapshot())
      if (name.starts_with(".bondconv-tmp.") && name.find(".ROBIN.idx.") != std::string::npos)
        return true;
    return false;
  };
  for (int i = 0; i < 2000 && (platform::folder_lock_holder(dir_.c_str()).empty() || !working_copy_made()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Snapshot before = snapshot();
  const std::string held = ": another program is writing in this folder (bptool, process " +
                           std::to_string(shell) + "); try again when it is done\n";
  const std::string here = std::filesystem::canonical(dir_).string();
  const struct {
    Strings argv;
    std::string input, err;
  } cases[] = {
      {{CONV7_PATH, "ROBIN"}, "", "conv7: " + here + held},
      {{CONV5_PATH, "--batch"}, "", "conv5: " + here + held},
      // The folder named from the top, as the converters name it.
      {{BPTOOL_PATH, "shell", "pellin.idx"}, "first\n", "bptool: " + here + held},
      {{BPTOOL_PATH, "load", "NEW.idx"}, read("d.txt"), "bptool: " + here + held},
      {{BPTOOL_PATH, "recover", "ROBIN.idx", "-o", "NEW.idx"}, "", here + held},
      {{MKBONDS_PATH, "v7", "NEW"}, "A,1,89,3\n", "mkbonds: " + here + held},
      {{MKBONDS_PATH, "--force", "v7", "ROBIN"}, "A,1,89,3\n", "mkbonds: " + here + held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    auto r = pty_harness::run_piped(c.argv, c.input, dir_);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(snapshot(), before);
  }
  ::close(input);
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The lock takes away only temporaries whose owner has ended: one that an
// open file holds stays, whatever process id its name gives (a running
// program of another process namespace may show as none, or as a
// different one), whoever takes the lock meanwhile.
TEST_F(Safety, TheLockRemovesOnlyTheTemporariesOfEndedPrograms) {
  make_account(kConv7, bonds(5));
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string live = ".bondconv-tmp." + platform::process_tag() + ".convert.asc.aaaaaa";
  const std::string foreign = ".bondconv-tmp." + std::to_string(gone) + "-7.convert.asc.eeeeee";
  const std::string dead = ".bondconv-tmp." + std::to_string(gone) + ".convert.asc.bbbbbb";
  const std::string unheld = ".bondconv-tmp." + platform::process_tag() + ".convert.asc.cccccc";
  const std::string untagged = ".bondconv-tmp.convert.asc.dddddd";
  for (const std::string& t : {live, foreign, dead, unheld, untagged}) write(t, "part of a result");
  std::vector<int> holds;
  for (const std::string& t : {live, foreign}) {
    holds.push_back(::open(path(t).c_str(), O_RDWR));
    ASSERT_TRUE(platform::hold_file(holds.back()));
  }
  auto r = run(kConv7.path, kConv7.answers);
  ASSERT_EQ(r.status.code, 0) << r.err;
  Strings left = temporaries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Strings{path(live), path(foreign)}));
  for (int fd : holds) ::close(fd);
}

// Temporaries left by a kill wherever the program made them (the scratch
// folder, the result's folder, the account's) are found again by the next
// run that uses those folders.
TEST_F(Safety, TemporariesLeftByAKillAreRemovedByTheNextRunInEachFolder) {
  std::filesystem::create_directory(path("SCR"));
  std::filesystem::create_directory(path("OUT"));
  make_account(kConv7, bonds(60000));
  const Strings argv{kConv7.path, "-o", "OUT/r.asc", "--scratch", "SCR", "--duplicates", "OUT/d.txt", "ROBIN"};
  auto count = [&](const char* folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(path(folder)))
      n += e.path().filename().string().starts_with(".bondconv-tmp.");
    return n;
  };
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::waitpid(spawn(argv, dir_, ""), nullptr, 0) > 0, true);
  const long span_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  // Each kill lands while a temporary is in the folder it aims at (the
  // scratch folder, then the result's), found by looking, not by a guessed
  // moment: on a loaded machine a random moment may miss a short stage.
  int left_scr = 0, left_out = 0;
  for (int i = 0; i < 8 && (left_scr == 0 || left_out == 0); ++i) {
    const char* aim = i % 2 ? "OUT" : "SCR";
    const pid_t pid = spawn(argv, dir_, "");
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(4 * span_us);
    while (count(aim) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    left_scr += count("SCR");
    left_out += count("OUT");
    // The next run finds them, and leaves none of its own.
    const pid_t next = spawn(argv, dir_, "");
    int status = 0;
    ::waitpid(next, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count("SCR"), 0) << "run " << i;
    EXPECT_EQ(count("OUT"), 0) << "run " << i;
    EXPECT_TRUE(temporaries().empty()) << "run " << i;
  }
  // The kills did leave some in both folders: the test saw them go.
  EXPECT_GT(left_scr, 0);
  EXPECT_GT(left_out, 0);
}

// Killed at any moment of a large conversion, convert.asc is the previous
// one or the whole new one, never a part; the next run cleans up.
TEST_F(Safety, KillAtRandomMomentsLeavesOldOrNewResult) {
  std::mt19937 rng(12);
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    make_account(p, bonds(40000));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run(p.path, p.answers).status.code, 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string whole = read("convert.asc");
    ASSERT_EQ(lines_of(whole).size(), 40000u);
    const std::string previous = "previous result\r\n";
    const long span_us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    int old_kept = 0, new_whole = 0;
    for (int i = 0; i < 24; ++i) {
      write("convert.asc", previous);
      pid_t pid = spawn({p.path}, dir_, p.answers);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(
          std::uniform_int_distribution<long>(0, span_us + span_us / 4)(rng)));
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
      const std::string now = read("convert.asc");
      if (now == previous)
        ++old_kept;
      else if (now == whole)
        ++new_whole;
      else
        ADD_FAILURE() << "run " << i << ": convert.asc is neither: " << now.size() << " bytes";
    }
    // Both outcomes are meant to occur; a run that never got to the end, or
    // was never caught before it, tests half of the promise.
    RecordProperty(std::string(p.name) + "_old_kept", old_kept);
    RecordProperty(std::string(p.name) + "_new_whole", new_whole);
    EXPECT_GT(old_kept, 0);
    auto r = run(p.path, p.answers);
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(read("convert.asc"), whole);
    EXPECT_TRUE(temporaries().empty());
  }
}

// Crafted account indexes the checker finds damaged: a leaf reached from
// two parents (a walk would copy it twice, or loop), and a pointer with one
// byte flipped (a leaf lost and another read twice).  The run stops with
// the library's read-error line and a line naming the file, before
// anything is written.
TEST_F(Safety, DamagedAccountIndexStopsBeforeAnythingIsWritten) {
  using testutil::BlockSpec;
  using testutil::block_pos;
  const struct {
    const char* why;
    btree::RECPOS right;  // where the root's one entry points (2054 when sound)
    const char* first_problem;
    const char* out;
  } cases[] = {
      {"shared child", block_pos(0), "byte position 1030, block 1: block reached twice",
       "\n  ERROR WHILE READING FILE - Record Number 1030\n"},
      // 2054 is 0x0806: its lowest bit flipped.
      {"flipped pointer byte", 0x0807, "byte position 0, block 0: names byte position 2055",
       "\n  ERROR WHILE READING FILE - Record Number 0\n"},
  };
  for (const Program& p : kPrograms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.why);
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      // Records A..F then N..R; leaves at 1030 and 2054 under root "M".
      std::string dat;
      BlockSpec left, right;
      int n = 0;
      for (char k : std::string("ABCDEFNOPQR")) {
        unsigned char rec[convert::kMaxRecord];
        mkbonds::pack({std::string(1, k), "100", "90", "1"}, *p.layout, rec);
        dat.append(reinterpret_cast<char*>(rec), static_cast<std::size_t>(p.layout->length));
        (k < 'M' ? left : right).entries.push_back({std::string(1, k), n * p.layout->length});
        ++n;
      }
      write(p.dat, dat);
      testutil::write_index(path(p.idx), BlockSpec{block_pos(0), {{"M", 0, c.right}}},
                            {left, right}, -1, 2);
      write("convert.asc", "older result\r\n");
      const Snapshot before = snapshot();
      auto r = run(p.path, p.answers);
      EXPECT_EQ(r.status.code, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err.rfind(std::string(p.name) + ": " + p.idx + ": the index is damaged at " +
                                c.first_problem,
                            0),
                0u)
          << r.err;
      // The advice is the recover command over the user's own names.
      const std::string stem(p.idx, std::strlen(p.idx) - 4);
      EXPECT_NE(r.err.find("\n    bptool recover " + std::string(p.idx) + " -o " + stem + "-recovered.idx " +
                           p.layout->recover + " --data " + p.dat + "\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace convtest
