#include "tools/upscale/Upscaler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "tools/upscale/OutputFile.h"
#include "tools/upscale/Progress.h"
#include "tools/upscale/StreamWriters.h"
#include "tools/upscale/StreamedOutput.h"
#include "tools/upscale/StripeRenderer.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// One spelling per format, so that jpg and jpeg (tif and tiff) compare equal.
std::string FormatOf(const std::string& extension) {
  if (extension == "jpeg")
    return "jpg";
  if (extension == "tiff")
    return "tif";
  return extension;
}

// The name under which two paths to the same file compare equal, as far as can be told
// without the file existing.
std::string Identity(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::path(path).lexically_normal().string() : absolute.string();
}

const char* NoiseName(NoiseMode mode) {
  switch (mode) {
    case NoiseMode::None:
      return "none";
    case NoiseMode::Weak:
      return "weak";
    case NoiseMode::Strong:
      return "strong";
    case NoiseMode::Automatic:
      break;
  }
  return "auto";
}

// Each output's share of the pool's threads, which bounds the parts its writer keeps in flight:
// the threads in all, shared among the pictures processed at once.
int EncoderThreads(int threads, std::size_t pictures) {
  return std::max(1, threads / static_cast<int>(std::max<std::size_t>(pictures, 1)));
}

// Removes the temporary files that killed runs left in the folders this run writes to, one
// line for each.
void RemoveLeftovers(const std::vector<UpscaleJob>& jobs, Progress& progress) {
  std::set<std::string> folders;
  for (const UpscaleJob& job : jobs)
    folders.insert(fs::path(job.output).parent_path().lexically_normal().string());
  for (const std::string& folder : folders) {
    RemoveLeftoverTemporaries(folder, [&](const std::string& path, long process) {
      progress.Warning("removed " + Quoted(path) +
                       ", a temporary file that an earlier run (process " +
                       std::to_string(process) + ", which no longer exists) left behind");
    });
  }
}

class Batch {
 public:
  // defaultDictionary: loaded when the options name none (empty: none at all). Tiles are
  // computed on pool's threads, shared with the other pictures processed at once; encoders
  // get encoderThreads each.
  Batch(const UpscaleOptions& options, const std::string& defaultDictionary, Progress& progress,
        WorkerPool& pool, int encoderThreads)
      : options_(options),
        defaultDictionary_(defaultDictionary),
        progress_(progress),
        pool_(pool),
        encoderThreads_(encoderThreads) {}

  // Creates the painter and starts loading its dictionary on the pool, so that it loads while
  // the first picture decodes. False when the dictionary of -d is plainly missing (reported).
  // Batches that run side by side load the same dictionary: given the same `reported`, only
  // the first to find out reports what its loading came to.
  bool Prepare(std::atomic<bool>* reported = nullptr);
  // Processes one job; false when it failed (already reported), or when the dictionary
  // could not be loaded (Stopped then tells, and the batch stops).
  bool Process(const UpscaleJob& job);
  // The dictionary could not be loaded (that of -d, or a default one that is there but
  // damaged): no picture may be processed.
  bool Stopped() const { return stopped_; }

 private:
  bool Fail(const UpscaleJob& job, const std::string& reason) {
    progress_.Error("Cannot magnify " + Quoted(job.input) + ": " + reason + ".");
    return false;
  }
  // Why the job is refused before its picture is opened, or "".
  std::string Refusal(const UpscaleJob& job) const;
  // Waits for the dictionary the first time and reports what its loading came to; false (and
  // Stopped) when it could not be loaded, unless it was the default one and is not there.
  bool DictionaryReady();
  // Reports a line about the dictionary unless another batch did (Prepare's `reported`).
  void ReportDictionary(bool error, const std::string& text);

  const UpscaleOptions& options_;
  const std::string& defaultDictionary_;
  Progress& progress_;
  WorkerPool& pool_;
  int encoderThreads_;
  std::unique_ptr<C_SRImagePainter> painter_;
  WorkerPool::Background dictionaryLoad_;  // until DictionaryReady
  bool dictionaryLoaded_ = false;          // the loading's outcome, once it ended
  std::string dictionaryMessage_;          // its failure, or the warning of its companion
  std::atomic<bool>* dictionaryReported_ = nullptr;  // see Prepare
  bool stopped_ = false;                   // see Stopped
};

bool Batch::Prepare(std::atomic<bool>* reported) {
  dictionaryReported_ = reported;
  painter_ = std::make_unique<C_SRImagePainter>();
  // The pool converts and stores each new picture's source too.
  painter_->SetWorkerPool(&pool_);
  // Every picture opens in the chosen noise mode: the detector runs only for the automatic one.
  painter_->SetOpeningNoiseMode(options_.noiseMode);
  // Pictures with transparency are rendered premultiplied with their alpha; the writers keep
  // it or blend onto the background.
  painter_->SetKeepAlpha(true);
  // A picture whose pixels alone would fill the store's share of the memory budget is read
  // from its file as the stripes walk down it, and what they have passed is let go.
  painter_->largePictures.keeping = PictureStore::Keeping::Drop;
  // For tests: pictures of more pixels than ZOOMVANE_TEST_STORE_ABOVE says go that way too, so
  // that small pictures show that it draws what holding them whole draws.
  if (const char* above = std::getenv("ZOOMVANE_TEST_STORE_ABOVE"); above != nullptr)
    painter_->largePictures.storeAbove = std::max<int64_t>(1, std::atoll(above));
  if (options_.ensemble)
    painter_->SetQuality(Quality::Best);
  std::string path = options_.dictionary;
  if (path.empty()) {
    if (defaultDictionary_.empty()) {
      progress_.Warning(
          "The executable's folder is unknown, so SR.dic was not looked for; "
          "pictures are enlarged without dictionary detail.");
      return true;
    }
    path = defaultDictionary_;
  } else {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    std::string reason;
    if (!fs::exists(status))
      reason = "there is no such file";
    else if (fs::is_directory(status))
      reason = "it is a folder";
    else if (!fs::is_regular_file(status))
      reason = "it is not a regular file";
    if (!reason.empty()) {
      ReportDictionary(true, DictionaryFailureMessage(kDictionaryFailureText, path, reason));
      return false;
    }
  }
  // Only the engine changes meanwhile, and preparing a picture does not touch it. A dictionary
  // that cannot be had, memory included, is one that cannot be opened.
  dictionaryLoad_ = pool_.Begin([this, path] {
    try {
      const LoadResult loaded = painter_->LoadDictionary(path);
      dictionaryLoaded_ = loaded.Ok();
      dictionaryMessage_ = loaded.Ok() ? loaded.warning : loaded.message;
    } catch (const std::bad_alloc&) {
      dictionaryLoaded_ = false;
      dictionaryMessage_ = DictionaryFailureMessage(kDictionaryFailureText, path,
                                                    "there is not enough memory for it");
    }
  });
  return true;
}

bool Batch::DictionaryReady() {
  if (!dictionaryLoad_.Pending())
    return !stopped_;
  dictionaryLoad_.Finish();
  if (dictionaryLoaded_) {
    if (!dictionaryMessage_.empty())
      ReportDictionary(false, dictionaryMessage_);  // its Best companion is damaged
    return true;
  }
  // Without -d, a default dictionary that is not there is worth a warning: every picture is
  // then only interpolated, without dictionary detail. One that is there but cannot be loaded
  // is damaged, and stops the batch as the dictionary of -d does.
  std::error_code error;
  if (options_.dictionary.empty() &&
      fs::symlink_status(defaultDictionary_, error).type() == fs::file_type::not_found) {
    ReportDictionary(false,
                     dictionaryMessage_ + " Pictures are enlarged without dictionary detail.");
    return true;
  }
  ReportDictionary(true, dictionaryMessage_);
  stopped_ = true;
  return false;
}

void Batch::ReportDictionary(bool error, const std::string& text) {
  if (dictionaryReported_ != nullptr && dictionaryReported_->exchange(true))
    return;
  if (error)
    progress_.Error(text);
  else
    progress_.Warning(text);
}

std::string Batch::Refusal(const UpscaleJob& job) const {
  if (!job.error.empty())
    return job.error;
  // Checks that need no picture come first, so that a refused job costs nothing.
  std::error_code error;
  const fs::file_status outputStatus = fs::symlink_status(job.output, error);
  if (fs::is_directory(fs::status(job.output, error)))
    return "the output " + Quoted(job.output) + " is a folder";
  if (fs::exists(outputStatus) && !options_.force)
    return "the output " + Quoted(job.output) + " already exists (use --force to overwrite it)";
  const fs::path folder = fs::path(job.output).parent_path();
  const std::string folderName = folder.empty() ? "." : folder.string();
  if (!fs::is_directory(folderName, error))
    return "the output's folder " + Quoted(folderName) + " does not exist";
  if (access(folderName.c_str(), W_OK) != 0)
    return "the output's folder " + Quoted(folderName) + " is not writable";
  if (LowerExtension(job.input) == "dic")
    return "this is a dictionary, not a picture (use -d to choose a dictionary)";
  return {};
}

bool Batch::Process(const UpscaleJob& job) {
  // Nothing is reported before the dictionary's outcome, which comes first.
  if (const std::string refusal = Refusal(job); !refusal.empty())
    return DictionaryReady() && Fail(job, refusal);

  // Everything from here on fails this picture only, whatever goes wrong (memory included):
  // the batch goes on with the next, and a worker thread never ends the process.
  std::string size;  // of the output, once known
  try {
    // Open the picture as the viewer does; on failure the painter keeps its previous picture.
    // It is decoded and prepared while the dictionary may still be loading, and adopted once
    // the dictionary is in: adopting chooses between the dictionary's chains for the picture.
    C_SRImagePainter& painter = *painter_;
    const std::unique_ptr<PreparedPicture> prepared = painter.PrepareFile(job.input)({});
    if (!DictionaryReady())
      return false;
    const LoadResult loaded = painter.Adopt(*prepared, false);
    // The loader's sentences name the file already.
    if (!loaded.Ok()) {
      progress_.Error(loaded.message);
      return false;
    }
    if (!loaded.warning.empty()) {
      if (options_.strict) {
        progress_.Error("Cannot magnify " + Quoted(job.input) +
                        ": it is damaged, and --strict writes no damaged picture. " +
                        loaded.warning);
        return false;
      }
      progress_.Warning(loaded.warning);
    }

    // The output size of the viewer's save.
    const RectD bounds = painter.GetBounds();
    const auto pictureWidth = static_cast<int32_t>(bounds.right);
    const auto pictureHeight = static_cast<int32_t>(bounds.bottom);
    const int64_t width = ScaledLength(pictureWidth, options_.scale);
    const int64_t height = ScaledLength(pictureHeight, options_.scale);
    size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) {
      char scale[32];
      std::snprintf(scale, sizeof scale, "%g", options_.scale);
      return Fail(job, "the picture is " + std::to_string(pictureWidth) + " x " +
                           std::to_string(pictureHeight) + " pixels; at scale " + scale +
                           " the output would be " + size + " pixels, which is nothing to write");
    }
    if (width * height > options_.maxPixels) {
      return Fail(job, "the output would be " + size + " = " + std::to_string(width * height) +
                           " pixels, more than the limit of " + std::to_string(options_.maxPixels) +
                           " (--max-pixels)");
    }
    const std::string format = FormatOf(LowerExtension(job.output));
    if (const std::string refusal = FormatSizeRefusal(format, width, height); !refusal.empty())
      return Fail(job, "the output would be " + size + " pixels; " + refusal);

    const UpscalePlan plan = PlanUpscale(pictureWidth, pictureHeight, static_cast<int32_t>(width),
                                         static_cast<int32_t>(height), painter.GetMaxLevel());
    StripeRenderer renderer(painter, plan, &pool_);
    progress_.Begin(fs::path(job.input).filename().string());
    progress_.Update(0, renderer.TilesNeeded());
    StreamSettings stream;
    stream.format = format;
    stream.quality = options_.quality;
    stream.pool = &pool_;
    stream.threads = encoderThreads_;
    stream.layout.alpha = painter.RendersAlpha();
    stream.layout.background = options_.background;
    double renderSeconds = 0;
    const Status code = RenderToFile(
        renderer, plan.width, plan.height, job.output, options_.force, stream,
        [&](int64_t done, int64_t needed) { progress_.Update(done, needed); },
        [&] {
          renderSeconds = progress_.Elapsed();
          progress_.Note("writing " + job.output);
        });
    if (code != Status::Done) {
      return Fail(job, "the painter could not render the picture (code " +
                           std::to_string(Code(code)) + ")");
    }
    const double writeSeconds = progress_.Elapsed() - renderSeconds;

    const int64_t tiles = renderer.TilesDone();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f tiles/s",
                  renderSeconds > 0 ? static_cast<double>(tiles) / renderSeconds : 0.0);
    const std::string noise = std::string(NoiseName(painter.GetNoiseMode())) +
                              (options_.noiseMode == NoiseMode::Automatic ? " (auto)" : "");
    progress_.Finish(job.input + " -> " + job.output + ": " + std::to_string(pictureWidth) + " x " +
                     std::to_string(pictureHeight) + " -> " + size + ", level " +
                     std::to_string(plan.level) + ", noise " + noise +
                     (options_.ensemble ? ", Best quality" : "") + ", " + std::to_string(tiles) +
                     " tiles in " + FormatDuration(renderSeconds) + " (" + rate + "), written in " +
                     FormatDuration(writeSeconds));
    return true;
  } catch (const OutputError& e) {  // a sentence that names the output and the cause
    progress_.Error(e.what());
    return false;
  } catch (const PlatformError& e) {  // a sentence that names the picture and the cause
    progress_.Error(e.what());
    return false;
  } catch (const std::bad_alloc&) {
    if (size.empty())
      return Fail(job, "there is not enough memory to open the picture");
    return Fail(job, "not enough memory for an output of " + size + " pixels");
  } catch (const std::length_error& e) {
    if (size.empty())
      return Fail(job, "the picture is too large to be held in memory");
    return Fail(job, "the output of " + size + " pixels is too large to be held in memory");
  } catch (const std::exception& e) {
    return Fail(job, e.what());
  } catch (...) {
    return Fail(job, "an unexpected error stopped the work on this picture");
  }
}

}  // namespace

std::vector<UpscaleJob> PlanJobs(const UpscaleOptions& options) {
  std::error_code error;
  const bool toFolder = fs::is_directory(options.output, error);
  if (!toFolder && options.inputs.size() > 1) {
    throw std::invalid_argument("with several inputs the output must be an existing folder, and " +
                                Quoted(options.output) + " is not one");
  }
  std::vector<UpscaleJob> jobs;
  if (!toFolder) {
    const std::string extension = LowerExtension(options.output);
    if (!IsWritableExtension(extension)) {
      throw std::invalid_argument(
          "the output " + Quoted(options.output) +
          " needs the extension of a format that can be written (.png, .jpg, .jpeg, .bmp, "
          ".webp, .tif or .tiff), or must be an existing folder");
    }
    if (options.formatGiven && FormatOf(options.format) != FormatOf(extension)) {
      throw std::invalid_argument("--format " + options.format +
                                  " is for outputs written into a folder; the output file's "
                                  "extension chooses its format");
    }
    jobs.push_back({options.inputs.front(), options.output, {}});
  } else {
    for (const std::string& input : options.inputs) {
      const std::string name = fs::path(input).stem().string() + "." + options.format;
      jobs.push_back({input, (fs::path(options.output) / name).string(), {}});
    }
  }

  // Two inputs must not share an output, and no output may replace an input of the batch:
  // both would lose a picture. An output that is its own input is fine with --force. Every
  // input is noted once, under the name by which two paths to one file compare equal and,
  // when it exists, under its device and inode; each output is then looked up rather than
  // compared with every input, so that thousands of inputs start at once.
  struct Inputs {
    bool any = false;
    std::string first;  // the first input noted here
    std::string other;  // the first one after it that is spelt differently, if any
  };
  const auto note = [](Inputs& inputs, const std::string& input) {
    if (!inputs.any) {
      inputs.any = true;
      inputs.first = input;
    } else if (inputs.other.empty() && input != inputs.first) {
      inputs.other = input;
    }
  };
  std::map<std::string, Inputs> byName;
  std::map<std::pair<dev_t, ino_t>, Inputs> byFile;
  for (const std::string& input : options.inputs) {
    note(byName[Identity(input)], input);
    struct stat status {};
    if (stat(input.c_str(), &status) == 0)
      note(byFile[{status.st_dev, status.st_ino}], input);
  }
  // An input other than own (spelt differently) that inputs holds, or null.
  const auto otherThan = [](const Inputs* inputs, const std::string& own) -> const std::string* {
    if (inputs == nullptr)
      return nullptr;
    if (inputs->first != own)
      return &inputs->first;
    return inputs->other.empty() ? nullptr : &inputs->other;
  };
  std::map<std::string, const UpscaleJob*> outputs;
  for (UpscaleJob& job : jobs) {
    const std::string identity = Identity(job.output);
    const auto named = byName.find(identity);
    const std::string* clash =
        otherThan(named == byName.end() ? nullptr : &named->second, job.input);
    if (struct stat status{}; clash == nullptr && stat(job.output.c_str(), &status) == 0) {
      const auto file = byFile.find({status.st_dev, status.st_ino});
      clash = otherThan(file == byFile.end() ? nullptr : &file->second, job.input);
    }
    if (clash != nullptr) {
      job.error = "its output " + Quoted(job.output) + " is the input " + Quoted(*clash);
      continue;
    }
    const auto [it, added] = outputs.emplace(identity, &job);
    if (!added) {
      job.error = "its output " + Quoted(job.output) + " is also the output of " +
                  Quoted(it->second->input);
    }
  }
  return jobs;
}

int RunUpscale(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
               bool errIsTerminal, const std::string& defaultDictionary) {
  const CommandLine line = ParseCommandLine(args);
  switch (line.action) {
    case CommandLine::Action::Help:
      std::fputs(HelpText().c_str(), out);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(VersionText().c_str(), out);
      return 0;
    case CommandLine::Action::Usage:
      std::fprintf(err, "zoomvane-upscale: %s\nTry \"zoomvane-upscale --help\" for more.\n",
                   line.error.c_str());
      return 2;
    case CommandLine::Action::Run:
      break;
  }
  const UpscaleOptions& options = line.options;
  std::vector<UpscaleJob> jobs;
  try {
    jobs = PlanJobs(options);
  } catch (const std::invalid_argument& e) {
    std::fprintf(err, "zoomvane-upscale: %s\nTry \"zoomvane-upscale --help\" for more.\n",
                 e.what());
    return 2;
  }

  // One pool of threads does all the work: it computes the tiles of every picture, encodes
  // the outputs and runs the pictures processed at once (up to one per thread), so that -j is
  // every thread the tool runs, the calling one included.
  const int threads = options.jobs > 0 ? options.jobs : WorkerPool::HardwareThreads();
  WorkerPool pool(threads);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads), jobs.size());
  const int encoderThreads = EncoderThreads(threads, workers);
  Progress progress(err, errIsTerminal && workers == 1, options.quiet);
  RemoveLeftovers(jobs, progress);
  int failed = 0;
  if (workers == 1) {
    Batch batch(options, defaultDictionary, progress, pool, encoderThreads);
    if (!batch.Prepare())
      return 1;
    for (const UpscaleJob& job : jobs) {
      const bool written = batch.Process(job);
      if (batch.Stopped())
        return 1;
      failed += written ? 0 : 1;
    }
  } else {
    // Several pictures at once, one painter (and so one engine and one tile cache) per worker;
    // painters share nothing, and each is built with its own settings. Each worker is an item
    // of a loop on the pool: it runs on a pool thread (or the calling one), and the tiles of
    // its pictures are computed there and on any pool thread that is free.
    std::mutex lines;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::atomic<bool> dictionaryFailed{false};
    std::atomic<bool> dictionaryReported{false};
    pool.Run(static_cast<int64_t>(workers), [&](int64_t, int) {
      Progress own(err, false, options.quiet, &lines);
      // An exception must not leave the worker: it would end the loop for the others. A worker
      // that cannot even build its painter leaves the pictures to the others; when none can,
      // the pictures are counted as not written.
      try {
        Batch batch(options, defaultDictionary, own, pool, encoderThreads);
        if (!batch.Prepare(&dictionaryReported)) {
          dictionaryFailed = true;
          return;
        }
        for (std::size_t i; !dictionaryFailed && (i = next++) < jobs.size();) {
          const bool written = batch.Process(jobs[i]);
          if (batch.Stopped()) {
            dictionaryFailed = true;
            return;
          }
          failures += written ? 0 : 1;
        }
      } catch (const std::exception& e) {
        own.Error(std::string("Cannot go on in a worker: ") + e.what());
      } catch (...) {
        own.Error("Cannot go on in a worker: an unexpected error stopped it.");
      }
    });
    if (dictionaryFailed)
      return 1;
    // Pictures that no worker took (every worker stopped) were not written either.
    failed = failures + static_cast<int>(jobs.size() - std::min(next.load(), jobs.size()));
  }
  if (failed > 0 && jobs.size() > 1) {
    progress.Error(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                   " pictures were not written");
  }
  return failed > 0 ? 1 : 0;
}
