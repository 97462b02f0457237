// zoomvane-upscale as users run it: the built executable in a process of its own, with small
// pictures in a temporary folder. Exit statuses, messages, what is written and what is not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "painters/SRImagePainter.h"
#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"
#include "tests/sr/DictionaryFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;        // exit status, or 128 + the signal that ended the process
  bool signaled = false;  // ended by a signal it did not handle
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads up to count stripe reports from the descriptor of Extras::during; fewer when the tool
// ended first.
int WaitForStripes(int stripes, int count) {
  int seen = 0;
  char byte = 0;
  while (seen < count) {
    const ssize_t n = read(stripes, &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    ++seen;
  }
  return seen;
}

// The threads of a running process.
int ThreadsOf(pid_t pid) {
  int threads = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++threads;
  return threads;
}

class UpscaleCli : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // A full tree of depth 3 with small details.
    const std::vector<unsigned char> dictionary =
        EncodeDictionary(DictionaryHeader{}, RandomTreeRecords(3, 7, 0.3f));
    std::ofstream(Path("test.dic"), std::ios::binary)
        .write(reinterpret_cast<const char*>(dictionary.data()),
               static_cast<std::streamsize>(dictionary.size()));
  }

  // QTemporaryDir removes only the names it can spell, and some tests use names that are not
  // UTF-8: the folder is emptied here.
  void TearDown() override {
    std::error_code ignored;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir_.path().toStdString(), ignored))
      entries.push_back(entry.path());
    for (const fs::path& entry : entries)
      fs::remove_all(entry, ignored);
  }

  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }

  std::string Picture(const std::string& name, int32_t w, int32_t h) {
    SavePicture(TexturedPicture(w, h), Path(name));
    return Path(name);
  }

  // What a test may add to a run of the tool.
  struct Extras {
    std::vector<std::string> environment;  // NAME=VALUE, beside the test's own
    // Called while the tool runs, with its process and a descriptor on which it reports each
    // stripe it has written (one byte each; end of file once it has exited).
    std::function<void(pid_t pid, int stripes)> during;
    bool closedStderr = false;  // standard error is a pipe whose reading end is closed
  };

  // Runs the tool with args.
  Result Run(std::vector<std::string> args, const std::string& exe = ZV_UPSCALE_EXE) {
    return Run(std::move(args), Extras{}, exe);
  }

  Result Run(std::vector<std::string> args, const Extras& extras,
             const std::string& exe = ZV_UPSCALE_EXE) {
    const std::string outPath = Path("stdout.txt");
    const std::string errPath = Path("stderr.txt");
    int stripes[2] = {-1, -1};
    int stderrPipe[2] = {-1, -1};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
      environment.emplace_back(*variable);
    environment.insert(environment.end(), extras.environment.begin(), extras.environment.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (extras.closedStderr) {
      EXPECT_EQ(pipe2(stderrPipe, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, stderrPipe[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (extras.during) {
      // The writing end goes to the tool as descriptor 9, named by the test variable.
      EXPECT_EQ(pipe2(stripes, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, stripes[1], 9);
      environment.emplace_back("ZOOMVANE_TEST_STRIPE_FD=9");
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (const int fd : {stripes[1], stderrPipe[0], stderrPipe[1]})
      if (fd >= 0)
        close(fd);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << exe;
      if (stripes[0] >= 0)
        close(stripes[0]);
      return result;
    }
    if (extras.during)
      extras.during(pid, stripes[0]);
    if (stripes[0] >= 0)
      close(stripes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.signaled = WIFSIGNALED(status);
    result.status = result.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
  }

  // The threads of the tool run with args, counted once it has written two stripes; the run
  // must succeed.
  int ThreadsWhileWriting(const std::vector<std::string>& args) {
    int threads = 0;
    Extras extras;
    extras.during = [&](pid_t pid, int stripes) {
      if (WaitForStripes(stripes, 2) == 2)
        threads = ThreadsOf(pid);
      WaitForStripes(stripes, 1 << 30);
    };
    const Result r = Run(args, extras);
    EXPECT_EQ(r.status, 0) << r.err;
    return threads;
  }

  // Names in the folder, the test's own files left out.
  std::set<std::string> Listing(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name != "test.dic")
        names.insert(name);
    }
    return names;
  }

  QTemporaryDir dir_;
};

TEST_F(UpscaleCli, UsageErrorsExitWithStatusTwoAndWriteNothing) {
  const std::string in = Picture("in.png", 8, 6);
  const std::string out = Path("out.png");
  const std::string folder = Path("");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no input picture given"},
      {{in}, "no output given"},
      {{in, "-o"}, "-o needs a value"},
      {{in, "-o", out, "-s", "0.009"}, "the scale must be a number from 0.01 to 100"},
      {{in, "-o", out, "--scale=100.5"}, "the scale must be a number from 0.01 to 100"},
      {{in, "-o", out, "-s", "2x"}, "not \"2x\""},
      {{in, "-o", out, "-s", "nan"}, "the scale must be"},
      {{in, "-o", out, "--noise", "medium"}, "auto, none, weak or strong"},
      {{in, "-o", out, "--bogus"}, "unknown option \"--bogus\""},
      {{in, "-o", out, "-x"}, "unknown option \"-x\""},
      {{in, "-o", out, "--force=yes"}, "--force takes no value"},
      {{in, "-o", out, "--max-pixels", "0"}, "--max-pixels must be"},
      {{in, "-o", out, "--max-pixels", "99999999999999999999"},
       "--max-pixels 99999999999999999999 is too large"},
      {{in, "-o", out, "--quality", "101"}, "the quality must be"},
      {{in, "-o", folder, "--format", "gif"}, "the format must be png"},
      {{in, in, "-o", out}, "with several inputs the output must be an existing folder"},
      {{in, "-o", Path("out.gif")}, "needs the extension of a format that can be written"},
      {{in, "-o", Path("noextension")}, "needs the extension of a format"},
      {{in, "-o", out, "--format", "jpg"}, "--format jpg is for outputs written into a folder"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    std::string shown;
    for (const std::string& arg : c.args)
      shown += arg + " ";
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << "one line and a hint\n" << r.err;
  }
  EXPECT_EQ(Listing(folder), std::set<std::string>{"in.png"});
}

TEST_F(UpscaleCli, HelpAndVersion) {
  for (const char* option : {"-h", "--help"}) {
    const Result r = Run({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: zoomvane-upscale [options] INPUT [INPUT...] -o OUTPUT"),
              std::string::npos);
    EXPECT_NE(r.out.find("--max-pixels"), std::string::npos);
  }
  const Result r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("zoomvane-upscale ", 0), 0u) << r.out;
}

// The file the tool writes holds the pixels that the viewer's save draws for the same
// picture, scale, noise mode and dictionary; the format follows the extension.
TEST_F(UpscaleCli, WritesWhatTheViewersSaveDraws) {
  const std::string in = Picture("in.png", 24, 16);
  const Result r =
      Run({"-d", Path("test.dic"), "-s", "2.5", "-n", "weak", in, "-o", Path("out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Not a terminal: one summary line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("24 x 16 -> 60 x 40, level 1, noise weak"), std::string::npos) << r.err;

  C_SRImagePainter painter;
  ASSERT_TRUE(painter.LoadFile(Path("test.dic")).Ok());
  ASSERT_TRUE(painter.LoadFile(in).Ok());
  painter.SetNoiseMode(NoiseMode::Weak);
  painter.ApplyNoiseMode();
  Bitmap expected(60, 40);
  while (painter.Draw(0, 0, 24, 16, expected.GetCanvas(), {0, 0, 60, 40}) == Status::Unfinished) {
  }
  const Bitmap written = LoadPicture(Path("out.png"));
  ASSERT_EQ(written.Width(), 60);
  ASSERT_EQ(written.Height(), 40);
  int differing = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x)
      differing += written.Pixel(x, y) != expected.Pixel(x, y);
  EXPECT_EQ(differing, 0);

  // At 2x: the pixels of the viewer's save again in the lossless formats.
  Bitmap twice(48, 32);
  while (painter.Draw(0, 0, 24, 16, twice.GetCanvas(), {0, 0, 48, 32}) == Status::Unfinished) {
  }
  for (const char* name : {"out.jpg", "out.bmp", "out.webp", "out.tif", "OUT.JPEG", "out2.png"}) {
    const Result q = Run({"-q", "-d", Path("test.dic"), "-n", "weak", in, "-o", Path(name)});
    EXPECT_EQ(q.status, 0) << name << q.err;
    EXPECT_EQ(q.err, "") << "quiet";
    const Bitmap picture = LoadPicture(Path(name));
    ASSERT_EQ(picture.Width(), 48) << name;
    ASSERT_EQ(picture.Height(), 32) << name;
    const std::string extension = fs::path(name).extension().string();
    if (extension == ".bmp" || extension == ".tif" || extension == ".png") {
      int wrong = 0;
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x)
          wrong += picture.Pixel(x, y) != twice.Pixel(x, y);
      EXPECT_EQ(wrong, 0) << name;
    }
  }
}

TEST_F(UpscaleCli, AnExistingOutputIsOverwrittenOnlyWithForce) {
  const std::string in = Picture("in.png", 10, 10);
  const std::string out = Path("out.png");
  std::ofstream(out) << "precious";
  const Result refused = Run({"-d", Path("test.dic"), in, "-o", out});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("\"" + out + "\" already exists (use --force to overwrite it)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadAll(out), "precious");

  const Result forced = Run({"-d", Path("test.dic"), "--force", in, "-o", out});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(LoadPicture(out).Width(), 20);
  EXPECT_EQ(Listing(Path("")), (std::set<std::string>{"in.png", "out.png"}));
}

// Bad inputs are reported one line each, naming the file and the reason; the rest of the
// batch is written into the folder under the inputs' names.
// The same batch run one picture at a time and with parallel workers (--jobs): the same
// pictures, byte for byte, and the same one-line errors.
class UpscaleCliJobs : public UpscaleCli, public testing::WithParamInterface<int> {};

TEST_P(UpscaleCliJobs, ABatchGoesOnPastBadInputs) {
  fs::create_directory(Path("in"));
  fs::create_directory(Path("out"));
  Picture("in/a.png", 12, 9);
  SavePicture(TexturedPicture(7, 5), Path("in/b.jpg"));
  std::ofstream(Path("in/broken.png")) << "not a picture";
  Picture("in/huge.png", 30, 30);
  const std::vector<std::string> inputs = {Path("in/a.png"),      Path("in/missing.png"),
                                           Path("in/broken.png"), Path("in/b.jpg"),
                                           Path("in/huge.png"),   Path("in/a.png")};
  std::vector<std::string> args = {
      "-d",           Path("test.dic"), "-s",       "3",
      "--max-pixels", "2000",           "--format", "bmp",
      "-o",           Path("out"),      "--jobs",   std::to_string(GetParam())};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Result r = Run(args);
  if (GetParam() > 1) {  // the outputs of a sequential run, for comparison
    fs::create_directory(Path("one"));
    std::vector<std::string> one = {"-j",
                                    "1",
                                    "-d",
                                    Path("test.dic"),
                                    "-s",
                                    "3",
                                    "-o",
                                    Path("one"),
                                    "--format",
                                    "bmp",
                                    Path("in/a.png"),
                                    Path("in/b.jpg")};
    ASSERT_EQ(Run(one).status, 0);
    for (const char* name : {"a.bmp", "b.bmp"})
      EXPECT_EQ(ReadAll(Path("out/") + name), ReadAll(Path("one/") + name)) << name;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"a.bmp", "b.bmp"}));
  EXPECT_EQ(LoadPicture(Path("out/b.bmp")).Width(), 21);
  const auto line = [&](const std::string& text) { return r.err.find(text) != std::string::npos; };
  // A picture that cannot be opened is named once, in the loader's own sentence.
  EXPECT_TRUE(line("error: Cannot load the picture \"" + Path("in/missing.png") +
                   "\": there is no such file.\n"))
      << r.err;
  EXPECT_TRUE(line("error: Cannot load the picture \"" + Path("in/broken.png") + "\": ")) << r.err;
  EXPECT_TRUE(line("Cannot magnify \"" + Path("in/huge.png") +
                   "\": the output would be 90 x 90 = 8100 pixels, more than the limit of 2000"))
      << r.err;
  EXPECT_TRUE(line("is also the output of \"" + Path("in/a.png") + "\"")) << r.err;
  EXPECT_TRUE(line("4 of 6 pictures were not written")) << r.err;
  // Two summaries and five errors.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7) << r.err;
}

// One picture alone is computed on every thread of -j: the same bytes for any count, in the
// formats that are written stripe by stripe and in the one written whole, resampled and at a
// power of two (bands drawn straight into the stripes).
TEST_F(UpscaleCli, OnePictureGivesTheSameBytesOnAnyNumberOfThreads) {
  SavePicture(TexturedPicture(150, 97), Path("in.png"));
  for (const auto& [scale, format] :
       {std::pair{"5.5", "png"}, {"5.5", "bmp"}, {"5.5", "webp"}, {"4", "bmp"}}) {
    std::string first;
    for (const char* threads : {"1", "2", "8"}) {
      SCOPED_TRACE(std::string(format) + " at " + scale + ", -j " + threads);
      const std::string out = Path("out") + threads + "." + format;
      const Result r = Run({"-j", threads, "-s", scale, "-n", "strong", "--quality", "100",
                            Path("in.png"), "-o", out, "--force"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string bytes = ReadAll(out);
      ASSERT_FALSE(bytes.empty());
      if (first.empty())
        first = bytes;
      EXPECT_TRUE(bytes == first);
    }
  }
}

// A picture read from its file as the stripes walk down it (as pictures too large to hold
// whole are) gives the bytes of the same picture held whole, at every scale and thread count.
TEST_F(UpscaleCli, APictureReadAsTheStripesGoGivesTheBytesOfThePictureHeldWhole) {
  SavePicture(TexturedPicture(700, 300), Path("in.png"));
  SavePicture(TexturedPicture(700, 300), Path("in.jpg"), 80);
  for (const char* input : {"in.png", "in.jpg"})
    for (const char* scale : {"2", "0.4", "5.5"})
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(input) + " at " + scale + ", -j " + threads);
        const std::vector<std::string> args = {"-j", threads, "-s", scale, "-n", "strong",
                                               Path(input), "-o", Path("out.png"), "--force"};
        ASSERT_EQ(Run(args).status, 0);
        const std::string whole = ReadAll(Path("out.png"));
        Extras stored;
        stored.environment.emplace_back("ZOOMVANE_TEST_STORE_ABOVE=1000");
        const Result r = Run(args, stored);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadAll(Path("out.png")) == whole);
      }
}

// --ensemble writes what the viewer saves in Best quality, on any number of threads, and it
// is not the Normal picture.
TEST_F(UpscaleCli, EnsembleWritesTheBestQualityPicture) {
  SavePicture(TexturedPicture(70, 45), Path("in.png"));
  PainterSettings settings;
  settings.dictionaryPath = ZV_SOURCE_DIR "/data/SR.dic";
  settings.quality = Quality::Best;
  C_SRImagePainter painter(settings);
  ASSERT_TRUE(painter.LoadFile(Path("in.png")).Ok());
  painter.SetNoiseMode(NoiseMode::None);
  painter.ApplyNoiseMode();
  Bitmap expected(245, 158);  // 3.5x: level 2, resampled
  while (painter.Draw(0, 0, 70, 45, expected.GetCanvas(), {0, 0, 245, 158}) == Status::Unfinished) {
  }
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const std::string out = Path("best") + threads + ".png";
    const Result r = Run({"--ensemble", "-j", threads, "-d", ZV_SOURCE_DIR "/data/SR.dic", "-s",
                          "3.5", "-n", "none", Path("in.png"), "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Best quality"), std::string::npos) << r.err;
    const Bitmap written = LoadPicture(out);
    ASSERT_EQ(written.Width(), 245);
    int differing = 0;
    for (int32_t y = 0; y < 158; ++y)
      for (int32_t x = 0; x < 245; ++x)
        differing += written.Pixel(x, y) != expected.Pixel(x, y);
    EXPECT_EQ(differing, 0);
  }
  const Result normal = Run({"-d", ZV_SOURCE_DIR "/data/SR.dic", "-s", "3.5", "-n", "none",
                             Path("in.png"), "-o", Path("normal.png")});
  ASSERT_EQ(normal.status, 0) << normal.err;
  EXPECT_NE(ReadAll(Path("normal.png")), ReadAll(Path("best1.png")));
}

INSTANTIATE_TEST_SUITE_P(UpscaleCli, UpscaleCliJobs, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Jobs" + std::to_string(info.param);
                         });

// A picture that decodes only in part is written as far as it decodes, with a warning line;
// --strict refuses it, writes nothing for it and ends with status 1, and the batch goes on.
TEST_F(UpscaleCli, DamagedPicturesAreWrittenWithAWarningOrRefusedWhenStrict) {
  fs::create_directory(Path("in"));
  const std::string good = Picture("in/good.jpg", 40, 32);
  const std::string whole = ReadAll(Picture("in/whole.jpg", 64, 64));
  const std::string cut = Path("in/cut.jpg");
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  const std::string warning = "The picture \"" + cut + "\" is incomplete: the file is truncated";

  const Result lenient = Run({"-d", Path("test.dic"), cut, "-o", Path("cut.png")});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_NE(lenient.err.find("zoomvane-upscale: warning: " + warning), std::string::npos)
      << lenient.err;
  EXPECT_EQ(LoadPicture(Path("cut.png")).Width(), 128);

  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const std::string out = Path(std::string("strict") + jobs);
    fs::create_directory(out);
    const Result strict =
        Run({"-d", Path("test.dic"), "--strict", "-j", jobs, cut, good, "-o", out});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(
        strict.err.find("zoomvane-upscale: error: Cannot magnify \"" + cut +
                        "\": it is damaged, and --strict writes no damaged picture. " + warning),
        std::string::npos)
        << strict.err;
    EXPECT_EQ(Listing(out), (std::set<std::string>{"good.png"}));
  }
}

// Memory running out while a picture is opened fails that picture alone, also in a worker
// thread: the others are written and the process ends normally. The address space is capped
// below what the large picture needs.
TEST_F(UpscaleCli, RunningOutOfMemoryFailsOnlyThatPicture) {
  fs::create_directory(Path("in"));
  fs::create_directory(Path("out"));
  const std::string good = Picture("in/good.png", 40, 32);
  // 6000 x 6000 grey pixels: a small file, but gigabytes once decoded and split into planes.
  QImage large(6000, 6000, QImage::Format_Grayscale8);
  large.fill(128);
  ASSERT_TRUE(large.save(QString::fromStdString(Path("in/large.png"))));
  large = QImage();
  const Result r = Run({"-c", "ulimit -v 500000 && exec \"$0\" \"$@\"", ZV_UPSCALE_EXE, "-d",
                        Path("test.dic"), "-j", "2", Path("in/large.png"), good, "-o", Path("out")},
                       "/bin/sh");
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("error: Cannot load the picture \"" + Path("in/large.png") +
                       "\": there is not enough memory"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"good.png"}));
}

TEST_F(UpscaleCli, PicturesThatCannotBeWrittenAreRefusedBeforeAnyWork) {
  const std::string tiny = Picture("tiny.png", 40, 40);
  const Result zero = Run({"-d", Path("test.dic"), "-s", "0.01", tiny, "-o", Path("t.png")});
  EXPECT_EQ(zero.status, 1);
  EXPECT_NE(zero.err.find("the picture is 40 x 40 pixels; at scale 0.01 the output would be 0 x "
                          "0 pixels, which is nothing to write"),
            std::string::npos)
      << zero.err;

  const Result nowhere = Run({"-d", Path("test.dic"), tiny, "-o", Path("no such folder/t.png")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(
      nowhere.err.find("the output's folder \"" + Path("no such folder") + "\" does not exist"),
      std::string::npos)
      << nowhere.err;

  const Result missing = Run({"-d", Path("none.dic"), tiny, "-o", Path("t.png")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Cannot load the dictionary \"" + Path("none.dic") +
                             "\": there is no such file."),
            std::string::npos)
      << missing.err;

  // A picture's output must not replace another input of the batch; its own, with --force,
  // it may.
  fs::create_directory(Path("pictures"));
  const std::string png = Picture("pictures/x.png", 4, 4);
  const std::string bmp = Path("pictures/x.bmp");
  SavePicture(TexturedPicture(5, 5), bmp);
  const Result clash =
      Run({"-d", Path("test.dic"), "--force", "--format", "bmp", png, bmp, "-o", Path("pictures")});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find("Cannot magnify \"" + png + "\": its output \"" + bmp +
                           "\" is the input \"" + bmp + "\"."),
            std::string::npos)
      << clash.err;
  EXPECT_EQ(LoadPicture(png).Width(), 4);
  EXPECT_EQ(LoadPicture(bmp).Width(), 10);
  EXPECT_EQ(Listing(Path("pictures")), (std::set<std::string>{"x.png", "x.bmp"}));
}

// A dictionary that is there but cannot be read is found out while the picture loads (the
// dictionary loads beside it): the batch stops with that error alone, and writes nothing.
TEST_F(UpscaleCli, ADictionaryThatCannotBeReadStopsTheBatchBeforeAnyPicture) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  const std::string in = Picture("in.png", 40, 40);
  fs::copy_file(Path("test.dic"), Path("locked.dic"));
  ASSERT_EQ(chmod(Path("locked.dic").c_str(), 0), 0);
  for (const char* threads : {"1", "2"}) {
    const Result r = Run({"-j", threads, "-d", Path("locked.dic"), in, "-o", Path("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zoomvane-upscale: error: Cannot load the dictionary \"" + Path("locked.dic") +
                         "\": permission to read it is denied.\n");
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
}

// Damaged and foreign dictionaries, given with -d or found beside the program in place of
// SR.dic: one line naming the file and what is wrong with it, whether one picture is processed
// at a time or several at once, exit status 1, and no picture written.
TEST_F(UpscaleCli, ADamagedOrForeignDictionaryStopsTheBatchBeforeAnyPicture) {
  fs::create_directory(Path("bin"));
  const std::string exe = Path("bin/zoomvane-upscale");
  fs::copy_file(ZV_UPSCALE_EXE, exe);
  const std::string a = Picture("a.png", 30, 30);
  const std::string b = Picture("b.png", 30, 20);
  fs::create_directory(Path("out"));
  const std::string shipped = ReadAll(ZV_SOURCE_DIR "/data/SR.dic");
  const std::string text = "Notes on dictionaries, saved under the wrong name by mistake.\n";
  const std::string png = ReadAll(a);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty.dic", "", "it is empty"},
      {"cut.dic", shipped.substr(0, 102400),
       "it ends 21 bytes into record 748, before its tree is complete"},
      {"notes.dic", text,
       "it is not a dictionary (its header says no tree follows, but " +
           std::to_string(text.size() - 40) + " more bytes follow)"},
      {"picture.dic", png,
       "it is not a dictionary (its header says no tree follows, but " +
           std::to_string(png.size() - 40) + " more bytes follow)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path(c.name), std::ios::binary) << c.bytes;
    for (const char* threads : {"1", "2"}) {
      const Result r = Run({"-j", threads, "-d", Path(c.name), a, b, "-o", Path("out")});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zoomvane-upscale: error: Cannot load the dictionary \"" + Path(c.name) +
                           "\": " + c.reason + ".\n");
      EXPECT_EQ(Listing(Path("out")), std::set<std::string>{});
    }
  }

  // The default dictionary, there but damaged, stops the batch as well (only a missing one
  // lets it go on without dictionary detail).
  std::ofstream(Path("bin/SR.dic"), std::ios::binary) << cases[1].bytes;
  const Result r = Run({"-j", "2", a, b, "-o", Path("out")}, exe);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zoomvane-upscale: error: Cannot load the dictionary \"" + Path("bin/SR.dic") +
                       "\": " + cases[1].reason + ".\n");
  EXPECT_EQ(Listing(Path("out")), std::set<std::string>{});
}

// A dictionary whose Best companion is damaged is used without it: one warning naming the
// companion and the reason, and the pictures are written.
TEST_F(UpscaleCli, ADamagedBestCompanionIsLeftOutWithAWarning) {
  fs::copy_file(Path("test.dic"), Path("good.dic"));
  std::ofstream(Path("good.best"), std::ios::binary) << ReadAll(Path("test.dic")).substr(0, 200);
  const std::string a = Picture("a.png", 30, 30);
  const std::string b = Picture("b.png", 30, 20);
  fs::create_directory(Path("out"));
  const Result r =
      Run({"-q", "-j", "2", "--ensemble", "-d", Path("good.dic"), a, b, "-o", Path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zoomvane-upscale: warning: Cannot load the Best companion \"" +
                       Path("good.best") +
                       "\": it ends 23 bytes into record 2, before its tree is complete. Best "
                       "quality uses \"" +
                       Path("good.dic") + "\" alone.\n");
  EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"a.png", "b.png"}));
}

// A red anti-aliased disc on transparent black, magnified 4 times: formats with alpha keep it,
// the edges stay red (the colour is magnified premultiplied, so no black from the transparent
// pixels bleeds in) and the outside stays fully transparent; BMP and JPEG get the disc on the
// background. Without a dictionary, so that the pyramid only interpolates and what is seen is
// the handling of alpha, not the detail a dictionary adds to each channel.
TEST_F(UpscaleCli, TransparencyIsKeptOrBlendedOntoTheBackground) {
  fs::create_directory(Path("bin"));
  const std::string exe = Path("bin/zoomvane-upscale");
  fs::copy_file(ZV_UPSCALE_EXE, exe);
  QImage disc(24, 24, QImage::Format_ARGB32);
  disc.fill(Qt::transparent);
  {
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(QRectF(6.3, 6.3, 11.4, 11.4));  // radius 5.7 about (12, 12)
  }
  ASSERT_TRUE(disc.save(QString::fromStdString(Path("disc.png"))));
  for (const char* name : {"disc4.png", "disc4.tif", "disc4.webp"}) {
    SCOPED_TRACE(name);
    const Result r =
        Run({"-q", "-s", "4", "--quality", "100", Path("disc.png"), "-o", Path(name)}, exe);
    ASSERT_EQ(r.status, 0) << r.err;
    QImage out(QString::fromStdString(Path(name)));
    ASSERT_EQ(out.size(), QSize(96, 96));
    EXPECT_TRUE(out.hasAlphaChannel());
    out = out.convertToFormat(QImage::Format_ARGB32);
    int edges = 0, notRed = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) {
        const QRgb p = out.pixel(x, y);
        const double distance = std::hypot(x + 0.5 - 48.0, y + 0.5 - 48.0);
        if (distance > 36) {  // three picture pixels outside the disc
          EXPECT_EQ(qAlpha(p), 0) << x << ", " << y;
        } else if (distance < 8) {
          EXPECT_EQ(qAlpha(p), 255) << x << ", " << y;
        }
        if (qAlpha(p) >= 32 && qAlpha(p) < 224) {
          ++edges;
          notRed += qRed(p) < 224 || qGreen(p) > 24 || qBlue(p) > 24;
        }
      }
    }
    EXPECT_GT(edges, 100) << "an anti-aliased edge all round";
    EXPECT_EQ(notRed, 0) << "edge pixels that are not red";
  }
  for (const char* name : {"disc4.bmp", "disc4.jpg"}) {
    const Result r =
        Run({"-q", "-s", "4", "--background", "#0000ff", Path("disc.png"), "-o", Path(name)}, exe);
    ASSERT_EQ(r.status, 0) << r.err;
    const QImage out(QString::fromStdString(Path(name)));
    ASSERT_EQ(out.size(), QSize(96, 96)) << name;
    EXPECT_FALSE(out.hasAlphaChannel()) << name;
    const int tolerance = std::string(name).ends_with(".jpg") ? 12 : 0;
    const auto near = [&](QRgb p, QRgb q) {
      return std::abs(qRed(p) - qRed(q)) <= tolerance &&
             std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
             std::abs(qBlue(p) - qBlue(q)) <= tolerance;
    };
    EXPECT_TRUE(near(out.pixel(2, 2), qRgb(0, 0, 255))) << name;
    EXPECT_TRUE(near(out.pixel(48, 48), qRgb(255, 0, 0))) << name;
  }
}

// Beside an executable without SR.dic: a warning, and pictures are still enlarged.
TEST_F(UpscaleCli, WithoutTheDefaultDictionaryItWarnsAndGoesOn) {
  fs::create_directory(Path("bin"));
  const std::string exe = Path("bin/zoomvane-upscale");
  fs::copy_file(ZV_UPSCALE_EXE, exe);
  const std::string in = Picture("in.png", 6, 6);
  const Result r = Run({in, "-o", Path("out.png")}, exe);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("warning: Cannot load the dictionary \"" + Path("bin/SR.dic") +
                 "\": there is no such file. Pictures are enlarged without dictionary detail."),
      std::string::npos)
      << r.err;
  EXPECT_EQ(LoadPicture(Path("out.png")).Width(), 12);
}

// On a terminal: a bar that counts tiles up to the total, with the elapsed time, redrawn in
// place and replaced by the summary line.
TEST_F(UpscaleCli, OnATerminalItShowsAProgressBar) {
  const std::string in = Picture("in.png", 100, 80);
  int terminal = -1, child = -1;
  ASSERT_EQ(openpty(&terminal, &child, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, terminal);
  std::string exe = ZV_UPSCALE_EXE, d = "-d", dic = Path("test.dic"), s = "-s", eight = "8",
              o = "-o", out = Path("out.png");
  std::string input = in;
  char* argv[] = {exe.data(),   d.data(), dic.data(), s.data(), eight.data(),
                  input.data(), o.data(), out.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(child);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<std::size_t>(n));  // ends with EIO once the tool exits
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
  // 800 x 640 at level 3: 13 x 10 tiles in each of three channels.
  EXPECT_NE(shown.find("\rin.png"), std::string::npos) << shown;
  EXPECT_NE(shown.find("0/390 tiles"), std::string::npos) << shown;
  EXPECT_NE(shown.find("] 100%  390/390 tiles  "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" s\x1b[K"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[K" + in + " -> " + out + ": 100 x 80 -> 800 x 640, level 3"),
            std::string::npos)
      << shown;
}

// Interrupted while it writes, at a stripe the tool reports, the tool leaves nothing behind (no
// output, no temporary file), says so and ends by the signal. A signal that comes once the
// output is renamed into place finds it complete: it stays, whole.
TEST_F(UpscaleCli, AnInterruptedRunLeavesNoFileBehind) {
  // 8x: a 3840 x 2880 PNG, written in some 45 stripes.
  const std::string in = Picture("in.png", 480, 360);
  struct Case {
    int stripes;  // reported before the signal
    int signal;
    const char* threads;
  };
  for (const Case& c : {Case{1, SIGTERM, "1"}, Case{5, SIGINT, "4"}, Case{20, SIGHUP, "2"}}) {
    SCOPED_TRACE(testing::Message() << "signal " << c.signal << " after stripe " << c.stripes);
    int seen = 0;
    Extras extras;
    extras.during = [&](pid_t pid, int stripes) {
      seen = WaitForStripes(stripes, c.stripes);
      kill(pid, c.signal);
    };
    const Result r = Run(
        {"-j", c.threads, "-d", Path("test.dic"), "-s", "8", in, "-o", Path("out.png")}, extras);
    ASSERT_EQ(seen, c.stripes) << "the picture has fewer stripes: make it larger\n" << r.err;
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_EQ(r.err, "zoomvane-upscale: interrupted\n");
    if (fs::exists(Path("out.png"))) {
      EXPECT_EQ(LoadPicture(Path("out.png")).Width(), 3840);
      fs::remove(Path("out.png"));
    }
    EXPECT_EQ(Listing(Path("")), std::set<std::string>{"in.png"});
  }
}

// -j N is every thread the tool runs: the tiles, the encoders and the pictures processed at
// once all share one pool, the calling thread included. Counted while it writes, as it reports.
TEST_F(UpscaleCli, ThreadsAreTheNumberOfJobsInAll) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs a thread of its own in the tool";
#endif
  fs::create_directory(Path("out"));
  const std::string a = Picture("a.png", 300, 200);
  const std::string b = Picture("b.png", 300, 200);
  struct Case {
    const char* threads;
    std::vector<std::string> inputs;
    const char* format;
  };
  const Case cases[] = {{"1", {a}, "png"},
                        {"1", {a}, "tif"},
                        {"3", {a}, "png"},
                        {"2", {a, b}, "png"},
                        {"4", {a, b}, "tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "-j " << c.threads << ", " << c.inputs.size() << " pictures, " << c.format);
    std::vector<std::string> args = {"-j",      c.threads, "-d",       Path("test.dic"),
                                     "-s",      "8",       "--format", c.format,
                                     "--force", "-o",      Path("out")};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    EXPECT_EQ(ThreadsWhileWriting(args), std::stoi(c.threads));
  }

  // Without -j: one thread per CPU the process may run on, here two of them (the tool inherits
  // this thread's affinity), however many the machine has.
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2)
    GTEST_SKIP() << "the test may run on one CPU only";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int threads = ThreadsWhileWriting(
      {"-d", Path("test.dic"), "-s", "8", "--force", a, "-o", Path("out/a.png")});
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(threads, 2);
}

// A closed pipe on standard error (as with "2>&1 | head -n 1") ends no run: every picture is
// written whole, nothing temporary is left, and the status says all went well.
TEST_F(UpscaleCli, AClosedStandardErrorEndsNothing) {
  fs::create_directory(Path("out"));
  const std::vector<std::string> inputs = {Picture("a.png", 20, 20), Picture("big.png", 200, 150),
                                           Picture("c.png", 30, 20)};
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    Extras extras;
    extras.closedStderr = true;
    std::vector<std::string> args = {"-j", threads,   "-d", Path("test.dic"), "-s",
                                     "4",  "--force", "-o", Path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Result r = Run(args, extras);
    EXPECT_FALSE(r.signaled) << r.status;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Listing(Path("out")), (std::set<std::string>{"a.png", "big.png", "c.png"}));
    EXPECT_EQ(LoadPicture(Path("out/big.png")).Width(), 800);
  }
}

// Temporary files that killed runs left are removed, each with a line: only those of the exact
// pattern, in the folders the run writes to, whose process no longer exists.
TEST_F(UpscaleCli, LeftoversOfKilledRunsAreRemoved) {
  fs::create_directory(Path("out"));
  fs::create_directory(Path("other"));
  const std::string in = Picture("in.png", 10, 10);
  // A process that existed and has ended, and one that exists: this test's.
  const pid_t ended = fork();
  if (ended == 0)
    _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended);
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> kept = {
      ".big.png.part-" + live + "-1.png",       // its process may still be writing it
      "big.png.part-" + dead + "-1.png",        // not hidden
      ".big.png.part-" + dead + "-1.png.keep",  // another extension
      ".big.png.part-" + dead + "-x.png",       // no count
      ".big.png.part-0" + dead + "-1.png",      // not a process number as written
      ".big.png.part-" + dead + "-1.gif",       // a format never written
  };
  const std::vector<std::string> removed = {".big.png.part-" + dead + "-1.png",
                                            ".a.tif.part-" + dead + "-12.TIF"};
  for (const std::string& name : kept)
    std::ofstream(Path("out/" + name)) << "x";
  for (const std::string& name : removed) {
    std::ofstream(Path("out/" + name)) << "x";
    std::ofstream(Path("other/" + name)) << "x";  // a folder the run does not write to
  }
  const Result r = Run({"-d", Path("test.dic"), in, "-o", Path("out/in.png")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert("in.png");
  EXPECT_EQ(Listing(Path("out")), expected);
  EXPECT_EQ(Listing(Path("other")), std::set<std::string>(removed.begin(), removed.end()));
  for (const std::string& name : removed) {
    EXPECT_NE(r.err.find("warning: removed \"" + Path("out/" + name) +
                         "\", a temporary file that an earlier run (process " + dead +
                         ", which no longer exists) left behind\n"),
              std::string::npos)
        << r.err;
  }
}

// Names are bytes: a name that is not UTF-8 opens and is written, and an output name of up to
// 255 bytes is written although its temporary name is longer.
TEST_F(UpscaleCli, AnyNameThatCanBeCreatedCanBeUsed) {
  fs::create_directory(Path("out"));
  const std::string latin1 = Picture("caf\xe9.png", 12, 8);
  const Result r = Run({"-d", Path("test.dic"), latin1, "-o", Path("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LoadPicture(Path("out/caf\xe9.png")).Width(), 24);
  for (const std::size_t bytes : {238u, 246u, 255u}) {
    const std::string name = std::string(bytes - 4, 'n') + ".png";
    const Result q = Run({"-d", Path("test.dic"), latin1, "-o", Path("out/" + name)});
    EXPECT_EQ(q.status, 0) << bytes << " bytes: " << q.err;
    EXPECT_EQ(LoadPicture(Path("out/" + name)).Width(), 24) << bytes;
  }
  EXPECT_EQ(Listing(Path("out")).size(), 4u);
}

// Errors name the real cause.
TEST_F(UpscaleCli, ErrorsNameTheirCause) {
  fs::create_symlink("loop2.png", Path("loop1.png"));
  fs::create_symlink("loop1.png", Path("loop2.png"));
  fs::create_directory(Path("folder.png"));
  struct Case {
    std::string input;
    const char* reason;
  };
  std::vector<Case> cases = {{Path("loop1.png"), "the path has a loop of symbolic links"},
                             {Path("missing.png"), "there is no such file"},
                             {Path("folder.png"), "it is a folder"},
                             {Path("loop1.png/x.png"), "the path has a loop of symbolic links"}};
  if (geteuid() != 0) {  // root reads every file
    const std::string locked = Picture("locked.png", 4, 4);
    EXPECT_EQ(chmod(locked.c_str(), 0), 0);
    cases.push_back({locked, "permission is denied"});
  }
  for (const Case& c : cases) {
    const Result r = Run({"-d", Path("test.dic"), c.input, "-o", Path("out.png")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zoomvane-upscale: error: Cannot load the picture \"" + c.input +
                         "\": " + c.reason + ".\n");
  }
}

// Writes that the system cuts short are written again until complete; a full disk is told in
// one sentence of ours, whatever the format's library, and leaves no file.
TEST_F(UpscaleCli, ShortWritesAreCompletedAndAFullDiskIsTold) {
  const std::string in = Picture("in.png", 70, 50);
  for (const char* format : {"png", "tif", "bmp", "jpg", "webp"}) {
    SCOPED_TRACE(format);
    const std::string plain = Path(std::string("plain.") + format);
    const std::string cut = Path(std::string("cut.") + format);
    const std::string full = Path(std::string("full.") + format);
    ASSERT_EQ(Run({"-q", "-d", Path("test.dic"), "-s", "3", in, "-o", plain}).status, 0);
    Extras shortWrites;
    shortWrites.environment = {std::string("LD_PRELOAD=") + ZV_WRITE_FAULTS_LIBRARY,
                               "ZV_WRITE_FAULT=short"};
    const Result r = Run({"-q", "-d", Path("test.dic"), "-s", "3", in, "-o", cut}, shortWrites);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(cut) == ReadAll(plain)) << "the file as written without faults";

    for (const char* after : {"0", "3000"}) {
      Extras fullDisk;
      fullDisk.environment = {std::string("LD_PRELOAD=") + ZV_WRITE_FAULTS_LIBRARY,
                              "ZV_WRITE_FAULT=full", std::string("ZV_WRITE_FAULT_AFTER=") + after};
      const Result f = Run({"-d", Path("test.dic"), "-s", "3", in, "-o", full}, fullDisk);
      EXPECT_EQ(f.status, 1);
      EXPECT_EQ(f.err,
                "zoomvane-upscale: error: Cannot write \"" + full + "\": the disk is full.\n");
    }
    fs::remove(plain);
    fs::remove(cut);
    EXPECT_EQ(Listing(Path("")), std::set<std::string>{"in.png"});
  }
}

// Between the check before the work and the move into place, the output may appear: it is
// then kept, and the run that finds it fails. Two runs to one output never both succeed.
TEST_F(UpscaleCli, AnOutputCreatedMeanwhileIsNotReplaced) {
  const std::string in = Picture("in.png", 200, 150);
  const std::string out = Path("out.png");
  Extras extras;
  extras.during = [&](pid_t, int stripes) {
    WaitForStripes(stripes, 1);
    std::ofstream(out) << "precious";
  };
  const Result r = Run({"-d", Path("test.dic"), "-s", "8", in, "-o", out}, extras);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("Cannot write \"" + out + "\": it already exists (use --force to overwrite it)."),
      std::string::npos)
      << r.err;
  EXPECT_EQ(ReadAll(out), "precious");
  EXPECT_EQ(Listing(Path("")), (std::set<std::string>{"in.png", "out.png"}));
}

}  // namespace
