/*
 * Tests the two shell facilities behind the page's save flow: one writes files and one opens a
 * save dialog. They share a SavedPaths set: a path the dialog answers is added to it, and the
 * write facility only writes paths found there. Writer runs the write facility with its blocking
 * work done inline, so each call finishes before it returns. Dialog keeps the chooser's completion
 * callback so a test can answer it later. The write tests cover refusal, whole replacement, error
 * texts, permission bits under different umasks, symlink chains, argument checks and how the
 * "data" member is read.
 */
#include "shell/plugins/fs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "shell/plugins/dialog.h"
#include "support/paths.h"

namespace pellucor::shell {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the facility with the blocking work done inline and returns its one reply.
struct Writer {
  // Tests add paths here directly, standing in for a path the dialog answered.
  SavedPaths saved;
  // Counts hand-offs to the blocking runner; a count of zero proves that a request was answered
  // without touching the file system.
  int blocking_runs = 0;
  Facility facility = make_write_file_facility(saved, [this](std::function<void()> fn) {
    ++blocking_runs;
    fn();
  });

  // Each call must produce exactly one reply; if none comes, a default Reply is returned so the
  // test can go on after the failed expectation.
  app::Reply write(const std::string& args) {
    std::vector<app::Reply> replies;
    facility(args, [&](app::Reply r) { replies.push_back(r); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? app::Reply{} : replies.front();
  }
};

// The path is pasted into the JSON unescaped, so callers must pass paths without quotes or
// backslashes; the bytes are base64 encoded as the facility expects.
std::string write_args(const std::string& path, const std::string& bytes) {
  return R"({"path":")" + path + R"(","data":")" + base64_encode(bytes) + R"("})";
}

// Lists only the top level of the folder and sorts the names, so comparisons do not depend on
// directory iteration order.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFile, OnlyPathsTheDialogReturned) {
  TempDir dir;
  const std::string chosen = (dir / "profile.zip").string();
  const std::string other = (dir / "other.zip").string();
  write_file(dir / "other.zip", "old");
  Writer w;
  w.saved.add(chosen);

  // Each path differs in text from the saved one: another file, the same file through "/./", a
  // trailing space, and the empty string. The refusals show that the path is matched by its exact
  // text, not after normalizing it.
  for (const std::string& path : {other, (dir / "." / "profile.zip").string(), chosen + " ", std::string("")}) {
    const auto reply = w.write(write_args(path, "new"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Writing to " + path + " is not allowed");
  }
  EXPECT_EQ(w.blocking_runs, 0) << "a refused write must not reach the file system";
  EXPECT_EQ(read_file(dir / "other.zip"), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"other.zip"});
}

TEST(WriteFile, ReplacesTheChosenFileWhole) {
  TempDir dir;
  const std::string chosen = (dir / "profile.zip").string();
  write_file(dir / "profile.zip", "an older and longer archive");
  Writer w;
  w.saved.add(chosen);
  // The length is passed explicitly so the embedded NUL and the bytes after it stay in the string.
  const std::string bytes("PK\x03\x04\0\xff binary", 14);
  const auto reply = w.write(write_args(chosen, bytes));
  EXPECT_TRUE(reply.ok);
  // A successful write replies with the JSON text null.
  EXPECT_EQ(reply.text, "null");
  EXPECT_EQ(w.blocking_runs, 1);
  EXPECT_EQ(read_file(dir / "profile.zip"), bytes);
  // The shorter bytes leave nothing of the older, longer content, and the temporary file is gone
  // after the rename.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"profile.zip"}) << "no temp file left";
}

TEST(WriteFile, FailureNamesThePathAndTheCause) {
  TempDir dir;
  // The parent folder does not exist, so the write fails with ENOENT, reported with its message
  // and errno as "(os error 2)".
  const std::string chosen = (dir / "gone" / "profile.zip").string();
  Writer w;
  w.saved.add(chosen);
  const auto reply = w.write(write_args(chosen, "x"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to write " + chosen + ": No such file or directory (os error 2)");

  // A folder in the way of the rename: the temp file is removed again.
  std::filesystem::create_directory(dir / "taken.zip");
  // The file inside makes taken.zip a non-empty folder, so the final rename cannot replace it.
  write_file(dir / "taken.zip" / "inside", "");
  const std::string taken = (dir / "taken.zip").string();
  w.saved.add(taken);
  const auto blocked = w.write(write_args(taken, "x"));
  EXPECT_FALSE(blocked.ok);
  EXPECT_TRUE(blocked.text.starts_with("Failed to write " + taken + ": ")) << blocked.text;
  // Only the folder is left, so the temporary file written beside it was removed after the failed
  // rename.
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"taken.zip"});
}

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  // umask returns the previous mask; it is kept here and restored on destruction. The mask is
  // process-wide and affects any file created while this object lives.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits plus the setuid, setgid and sticky bits, and drops the file-type
  // bits.
  return st.st_mode & 07777;
}

TEST(WriteFile, KeepsOrRestrictsPermissions) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the chosen file's bits before the write, none: a new file
    mode_t umask;
    mode_t expected;
  };
  // An existing file keeps its bits whatever the umask. A new file is created as 0600 less the
  // umask: 0600 & ~022 = 0600, and 0600 & ~0277 = 0400.
  for (const Case& c :
       {Case{"existing 0600", 0600, 022, 0600}, Case{"existing 0640", 0640, 022, 0640},
        Case{"existing 0644 under 077", 0644, 077, 0644}, Case{"existing 0400 under 0277", 0400, 0277, 0400},
        Case{"new under 022", std::nullopt, 022, 0600}, Case{"new under 077", std::nullopt, 077, 0600},
        Case{"new under 0277", std::nullopt, 0277, 0400}}) {
    TempDir dir;
    const std::filesystem::path chosen = dir / "export.zip";
    if (c.existing) {
      write_file(chosen, "old");
      ASSERT_EQ(::chmod(chosen.c_str(), *c.existing), 0);
    }
    Writer w;
    w.saved.add(chosen.string());
    app::Reply reply;
    {
      // Only the write runs under the test mask; TempDir creation and the later checks use the
      // normal mask.
      ScopedUmask mask(c.umask);
      reply = w.write(write_args(chosen.string(), "new"));
    }
    EXPECT_TRUE(reply.ok) << c.name << ": " << reply.text;
    EXPECT_EQ(mode_of(chosen), c.expected) << c.name;
    EXPECT_EQ(read_file(chosen), "new") << c.name;
  }
}

TEST(WriteFile, WritesThroughSymlinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points to
    std::string chosen;
    std::string written;  // the file that must hold the bytes, relative to the folder
  };
  // Relative link targets resolve from the link's own folder, so in the chain real/c.zip ->
  // export.zip ends at real/export.zip. The dangling link makes the write create real/new.zip.
  for (const Case& c : std::initializer_list<Case>{
           {"link to a file", {{"link.zip", "real/export.zip"}}, "link.zip", "real/export.zip"},
           {"chain of links",
            {{"a.zip", "b.zip"}, {"b.zip", "real/c.zip"}, {"real/c.zip", "export.zip"}},
            "a.zip",
            "real/export.zip"},
           {"absolute target", {{"abs.zip", "<dir>/real/export.zip"}}, "abs.zip", "real/export.zip"},
           {"dangling link", {{"dangling.zip", "real/new.zip"}}, "dangling.zip", "real/new.zip"}}) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_file(dir / "real" / "export.zip", "old");
    ASSERT_EQ(::chmod((dir / "real" / "export.zip").c_str(), 0640), 0);
    for (auto [link, target] : c.links) {
      // "<dir>" is five characters long, so substr(5) keeps the rest: "<dir>/real/export.zip"
      // becomes the temp folder's absolute path followed by /real/export.zip.
      if (target.starts_with("<dir>")) target = dir.path().string() + target.substr(5);
      std::filesystem::create_symlink(target, dir / link);
    }
    Writer w;
    w.saved.add((dir / c.chosen).string());
    const auto reply = w.write(write_args((dir / c.chosen).string(), "new"));
    ASSERT_TRUE(reply.ok) << c.name << ": " << reply.text;
    EXPECT_EQ(read_file(dir / c.written), "new") << c.name;
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir / link)) << c.name << ": " << link << " must stay a link";
    }
    // An existing target keeps its bits; one the write created is new and private.
    EXPECT_EQ(mode_of(dir / c.written), c.written == "real/export.zip" ? 0640 : 0600) << c.name;
    // Temporary files end in ".part"; the search is recursive because the final target may sit in
    // real/.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << c.name << ": temp file left: " << entry.path();
    }
  }
}

TEST(WriteFile, LinkLoopFails) {
  TempDir dir;
  // The two links point at each other, so resolving them fails with ELOOP, errno 40 on Linux.
  std::filesystem::create_symlink("b.zip", dir / "a.zip");
  std::filesystem::create_symlink("a.zip", dir / "b.zip");
  const std::string chosen = (dir / "a.zip").string();
  Writer w;
  w.saved.add(chosen);
  const auto reply = w.write(write_args(chosen, "x"));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "Failed to write " + chosen + ": Too many levels of symbolic links (os error 40)");
  // Both links stay as they were, and no temporary file remains.
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST(WriteFile, ArgumentErrors) {
  Writer w;
  w.saved.add("/tmp/x");
  // Each case is refused before any blocking work. "a b" fails the base64 check because of the
  // space, and a non-object top level such as [] gets the same text as text that is not JSON.
  for (auto [args, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"[]", "Invalid arguments for command fs.write_file: expected a JSON object"},
           {"not json", "Invalid arguments for command fs.write_file: expected a JSON object"},
           {R"({"data":""})", "Missing argument path for command fs.write_file"},
           {R"({"path":"/tmp/x"})", "Missing argument data for command fs.write_file"},
           {R"({"path":7,"data":""})", "Invalid argument path for command fs.write_file: expected a string"},
           {R"({"path":"/tmp/x","data":[1,2]})", "Invalid argument data for command fs.write_file: expected a string"},
           {R"({"path":"/tmp/x","data":"a b"})", "Invalid argument data for command fs.write_file: invalid base64"}}) {
    const auto reply = w.write(args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_EQ(reply.text, text) << args;
  }
  EXPECT_EQ(w.blocking_runs, 0);
}

// The data is decoded inside the argument text when the page sent it plainly, and read through
// the full parse otherwise; both must give what the object means as JSON: the top-level "data"
// (the last when repeated), escapes undone, and the same errors for text that is not JSON.
TEST(WriteFile, DataIsWhatTheObjectMeans) {
  TempDir dir;
  const std::string path = (dir / "out.bin").string();
  // The path member's text, reused in every row; row order in the object varies around it.
  const std::string p = R"("path":")" + path + '"';
  const std::string bytes("\0\xff\x01 binary \xfb\xff\xbf", 13);
  const std::string data = base64_encode(bytes);
  struct Row {
    std::string args;
    std::string written;  // the file's bytes, or empty when `error` is expected
    std::string error;
  };
  const std::string bad = "Invalid arguments for command fs.write_file: expected a JSON object";
  const std::vector<Row> rows = {
      {"{" + p + R"(,"data":")" + data + R"("})", bytes, ""},
      {R"( { "meta" : {"data":"Zm9v","list":[1,"]}",{"data":2}]}, "data" : ")" + data + R"(" , )" + p + " } ", bytes,
       ""},
      {"{" + p + R"(,"data":"Zm9v","data":")" + data + R"("})", bytes, ""},
      {"{" + p + R"(,"data":")" + data + R"(","data":"Zm9v"})", "foo", ""},
      {"{" + p + R"(,"data":")" + data + R"(","d\u0061ta":"Zm9v"})", "foo", ""},
      {"{" + p + R"(,"data":"Zm9\u0076"})", "foo", ""},
      {"{" + p + R"(,"data":"Zm9v\/"})", "", "Invalid argument data for command fs.write_file: invalid base64"},
      {"{" + p + R"(,"data":"Zm9v\u00e9"})", "", "Invalid argument data for command fs.write_file: invalid base64"},
      {"{" + p + R"(,"data":"Zm9v)" + "\xC3\xA9" + R"("})", "",
       "Invalid argument data for command fs.write_file: invalid base64"},
      {"{" + p + R"(,"data":"Zm9v)" + "\xFF" + R"("})", "", bad},
      {"{" + p + R"(,"data":"Zm9v)" + "\x01" + R"("})", "", bad},
      {"{" + p + R"(,"data":"Zm9v")", "", bad},
      {"{" + p + R"(,"data":"Zm9v"} x)", "", bad},
      {"{" + p + R"(,"data":"Zm9v",})", "", bad},
      {"{" + p + R"(,"data":"Zm9v","data":null})", "", "Missing argument data for command fs.write_file"},
      {"{" + p + R"(,"data":"Zm9v","data":7})", "",
       "Invalid argument data for command fs.write_file: expected a string"},
      {R"({"data":"Zm9v","path":7})", "", "Invalid argument path for command fs.write_file: expected a string"},
  };
  Writer w;
  w.saved.add(path);
  for (const Row& row : rows) {
    // Removing the file first lets each row show what it alone wrote, and lets a refused row show
    // that it created nothing.
    std::filesystem::remove(path);
    const auto reply = w.write(row.args);
    if (row.error.empty()) {
      EXPECT_TRUE(reply.ok) << row.args << ": " << reply.text;
      EXPECT_EQ(read_file(path), row.written) << row.args;
    } else {
      EXPECT_FALSE(reply.ok) << row.args;
      EXPECT_EQ(reply.text, row.error) << row.args;
      EXPECT_FALSE(std::filesystem::exists(path)) << row.args;
    }
  }
}

// The dialog facility with a scripted chooser in place of the window.
struct Dialog {
  SavedPaths saved;
  std::vector<SaveDialogOptions> shown;
  std::function<void(std::optional<std::string>)> pending;
  // Instead of answering, the chooser stores its completion in pending, so the test decides when
  // the user answers and with what.
  Facility facility = make_save_dialog_facility(saved, [this](const SaveDialogOptions& o, auto done) {
    shown.push_back(o);
    pending = std::move(done);
  });
  std::vector<app::Reply> replies;
  void open(const std::string& args) {
    facility(args, [this](app::Reply r) { replies.push_back(r); });
  }
};

TEST(SaveDialog, ChosenPathBecomesWritable) {
  Dialog d;
  d.open(R"({"defaultPath":"knowledge-pellucor-v1.zip","filters":[{"name":"Zip","extensions":["zip"]}]})");
  ASSERT_EQ(d.shown.size(), 1u);
  EXPECT_EQ(d.shown[0], (SaveDialogOptions{"knowledge-pellucor-v1.zip", {{"Zip", {"zip"}}}}));
  // A second open while one dialog is pending is refused at once, and no second chooser is shown.
  d.open("{}");
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0].text, "Save dialog already open");
  EXPECT_EQ(d.shown.size(), 1u);

  // The reply is the path as a JSON string with its quotes escaped, while the raw path is what
  // goes into saved.
  d.pending(std::string("/home/u/Downloads/a \"b\".zip"));
  ASSERT_EQ(d.replies.size(), 2u);
  EXPECT_TRUE(d.replies[1].ok);
  EXPECT_EQ(d.replies[1].text, R"("/home/u/Downloads/a \"b\".zip")");
  EXPECT_TRUE(d.saved.contains("/home/u/Downloads/a \"b\".zip"));

  // The earlier answer released the dialog, so this open shows a chooser again; cancelling it
  // replies null.
  d.open("{}");  // closed again: a new dialog may open
  d.pending(std::nullopt);
  ASSERT_EQ(d.replies.size(), 3u);
  EXPECT_TRUE(d.replies[2].ok);
  EXPECT_EQ(d.replies[2].text, "null");
}

TEST(SaveDialog, ArgumentErrors) {
  for (auto [args, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"null", "Invalid arguments for command dialog.save: expected a JSON object"},
           {R"({"defaultPath":1})", "Invalid argument defaultPath for command dialog.save: expected a string"},
           {R"({"filters":{}})",
            "Invalid argument filters for command dialog.save: expected a list of {name, extensions}"},
           {R"({"filters":[{"name":"Zip"}]})",
            "Invalid argument filters for command dialog.save: expected a list of {name, extensions}"},
           {R"({"filters":[{"name":"Zip","extensions":[1]}]})",
            "Invalid argument filters for command dialog.save: expected a list of {name, extensions}"},
           {R"({"title":["Save"]})", "Invalid argument title for command dialog.save: expected a string"}}) {
    // A fresh Dialog per case keeps any state from leaking between cases; every bad argument is
    // refused before the chooser is shown.
    Dialog d;
    d.open(args);
    ASSERT_EQ(d.replies.size(), 1u) << args;
    EXPECT_EQ(d.replies[0].text, text);
    EXPECT_TRUE(d.shown.empty());
  }
  // Null for any option means the same as leaving it out.
  EXPECT_EQ(read_save_options(R"({"defaultPath":null,"filters":null,"title":null})").value(), SaveDialogOptions{});
}

// The chooser never starts in the program's working directory, and its title says what is saved.
TEST(SaveDialog, ChooserStart) {
  const std::filesystem::path downloads = "/home/u/Downloads";
  struct Case {
    const char* args;
    ChooserStart start;
  };
  for (const Case& c :
       std::initializer_list<Case>{{R"({"defaultPath":"knowledge-pellucor-v2.zip","title":"Save Knowledge Pellucor"})",
                                    {"Save Knowledge Pellucor", downloads, "knowledge-pellucor-v2.zip"}},
                                   {R"({"defaultPath":"knowledge-pellucor-v2.zip"})",
                                    {"Save knowledge-pellucor-v2.zip", downloads, "knowledge-pellucor-v2.zip"}},
                                   {R"({"defaultPath":"sub/x.zip","title":""})", {"Save x.zip", downloads, "x.zip"}},
                                   {R"({"defaultPath":"/srv/out/x.zip"})", {"Save x.zip", "/srv/out", "x.zip"}},
                                   {R"({"defaultPath":"/srv/out/"})", {"Save", "/srv/out", ""}},
                                   {"{}", {"Save", downloads, ""}}}) {
    // The title comes from title; if that is missing or empty, it is "Save " plus defaultPath's
    // file name, or "Save" alone. An absolute defaultPath supplies the folder; otherwise the
    // folder is downloads, and a relative folder part such as "sub/" is dropped.
    EXPECT_EQ(chooser_start(read_save_options(c.args).value(), downloads), c.start) << c.args;
  }
}

}  // namespace
}  // namespace pellucor::shell
