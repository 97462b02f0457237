#include "painters/SRImagePainter.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>

#include "imaging/AlphaPixels.h"
#include "imaging/BitmapPlanes.h"
#include "imaging/JpegNoise.h"
#include "painters/LayerChain.h"
#include "painters/Rounding.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Message.h"
#include "platform/PlatformError.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"
#include "sr/LeafMaps.h"

C_SRImagePainter::C_SRImagePainter(PainterSettings settings)
    : tilePool(settings.tileMemoryCap),
      memoryBudget(settings.tileMemoryCap),
      noiseMode(settings.noiseMode),
      quality(settings.quality),
      dictionaryFailureText(std::move(settings.dictionaryFailureText)) {
  // Pictures too large to hold whole are kept in a store that spills to the disk.
  largePictures.storeAbove = -1;
  largePictures.keeping = PictureStore::Keeping::Spill;
  tvParams.strength = 8;
  tvParams.iterations = 6;
  tvParams.adaptive = 0;
  if (!settings.dictionaryPath.empty()) {
    const LoadResult loaded = LoadDictionary(settings.dictionaryPath);
    const MessageSink show = settings.messages ? settings.messages : MessageSink(ShowMessage);
    if (!loaded.Ok())
      show(loaded.message);
    else if (!loaded.warning.empty())
      show(loaded.warning);
  }
  Source empty = BuildSource(Bitmap(), AlphaPlane(), nullptr);
  sourceCanvases = std::move(empty.canvases);
  alphaCanvas = std::move(empty.alphaCanvas);
  // Each channel's chains: Normal owns level 0, which Best and the plain interpolation read.
  for (int c = 0; c <= kAlphaChannel; ++c) {
    ChannelChains& chain = chains[static_cast<std::size_t>(c)];
    VirtualMegaCanvas* source =
        c == kAlphaChannel ? alphaCanvas.get() : sourceCanvases[static_cast<std::size_t>(c)].get();
    chain.normal = std::make_unique<LayerChain>(source, &tvParams, &superResolution);
    chain.plain = std::make_unique<LayerChain>(*chain.normal, &plainEngine, Quality::Normal);
    chain.best = std::make_unique<LayerChain>(*chain.normal, &superResolution, Quality::Best,
                                              /*backProjectFirst=*/true);
    // The dictionary's maps serve the luminance's first step only: above it, and on the colour
    // differences, they measured nothing and would cost a fifth of each step.
    chain.normal->UseLeafMapsAtFirstLevel(c == 0);
    chain.best->UseLeafMapsAtFirstLevel(c == 0);
    chain.plain->UseLeafMapsAtFirstLevel(false);
  }
  // Tiles can always be computed again, from the picture's pixels or the levels below, so
  // the source canvases and the layers share the memory cap.
  ForEachLayer([this](VirtualMegaCanvas& layer) { layer.SetPool(&tilePool); });
  for (auto& canvas : sourceCanvases)
    canvas->SetPool(&tilePool);
  alphaCanvas->SetPool(&tilePool);
  PointBestLayers();
  PointLevelLayers();
  WireFirstLevels();
}

template <typename Visit>
void C_SRImagePainter::ForEachLayer(Visit visit) const {
  for (const ChannelChains& chain : chains)
    for (const LayerChain* each : {chain.normal.get(), chain.plain.get(), chain.best.get()})
      if (each != nullptr)
        each->ForEachOwnLayer(visit);
}

C_SRImagePainter::~C_SRImagePainter() {
  // The chains over Normal's level 0 go before it.
  for (ChannelChains& chain : chains) {
    chain.best.reset();
    chain.plain.reset();
  }
  for (auto& canvas : sourceCanvases)
    canvas.reset();
  alphaCanvas.reset();
  for (ChannelChains& chain : chains)
    chain.normal.reset();
}

LoadResult C_SRImagePainter::LoadFile(std::string path) {
  if (LowerExtension(path) != "dic")
    return CImagePainter::LoadFile(std::move(path));
  const LoadResult result = LoadDictionary(path);
  // The picture stays: its source is built again as after any load. Without the memory for
  // that, the canvases it has are still whole and only the layers start afresh.
  try {
    RebuildSource();
  } catch (const std::bad_alloc&) {
    ApplyNoiseMode();
  }
  return result;
}

PictureWork C_SRImagePainter::PrepareFile(std::string path) {
  LargePictures large = largePictures;
  large.capBytes = StoreCap();
  return BuildPreparedSource(
      [path, large](PreparedPicture& prepared) { DecodeFile(path, prepared, large); },
      openingNoiseMode, path);
}

void C_SRImagePainter::SetTileMemoryCap(int64_t bytes) {
  memoryBudget = bytes;
  ApplyBudget();
}

void C_SRImagePainter::ApplyBudget() {
  const int64_t store = (sourceStore != nullptr ? sourceStore->Cap() : 0) +
                        (sourceViews != nullptr ? sourceViews->Cap() : 0);
  tilePool.SetCap(std::max<int64_t>(memoryBudget - store - levelCacheBytes, memoryBudget / 2));
}

void C_SRImagePainter::ForgetSourceRowsAbove(int32_t row) {
  if (sourceStore != nullptr)
    sourceStore->ForgetRowsAbove(row);
}

PictureWork C_SRImagePainter::PreparePasted() {
  return BuildPreparedSource(
      [read = ClipboardPictureReader()](PreparedPicture& prepared) { prepared.picture = read(); },
      openingNoiseMode, std::nullopt);
}

PictureWork C_SRImagePainter::BuildPreparedSource(std::function<void(PreparedPicture&)> decode,
                                                  NoiseMode openingMode,
                                                  std::optional<std::string> file) {
  return [decode = std::move(decode), openingMode,
          file = std::move(file)](const PrepareControl& control) -> std::unique_ptr<PreparedPicture> {
    auto prepared = std::make_unique<PreparedSource>();
    control.Report(-1);
    decode(*prepared);
    if (!prepared->result.Ok())
      return prepared;
    if (control.Cancelled())
      return nullptr;
    try {
      prepared->source = prepared->store != nullptr
                             ? BuildStoredSource(prepared->store)
                             : BuildSource(prepared->picture, prepared->alpha, nullptr);
    } catch (const std::bad_alloc&) {
      if (!file)
        throw;
      // As when the picture itself does not fit: the previous one stays.
      prepared->result = LoadResult::Failure("Cannot load the picture \"" + *file +
                                             "\": there is not enough memory to open it.");
      prepared->picture = Bitmap();
      prepared->alpha = AlphaPlane();
      return prepared;
    }
    if (control.Cancelled())
      return nullptr;
    // The detector reads the whole picture: the part of the open that can say how far it is.
    // A stored picture is decoded on the way, in any noise mode, so that its damage is known
    // before it is adopted.
    if (openingMode == NoiseMode::Automatic || prepared->store != nullptr) {
      FlatBlockCount flatCount;
      try {
        // The viewer's halved pictures are made as the rows go by.
        std::function<void(int32_t)> follow;
        if (prepared->store != nullptr &&
            prepared->store->KeepsBy() == PictureStore::Keeping::Spill) {
          prepared->views =
              std::make_shared<StoredPicture>(prepared->store, prepared->store->Cap() / 8);
          follow = [views = prepared->views.get()](int32_t rows) { views->Follow(rows); };
        }
        prepared->jpegNoise =
            ScanLuminance(*prepared->source.canvases[0], &control, &flatCount, follow);
        if (control.Cancelled())
          return nullptr;
        if (prepared->views != nullptr)
          prepared->views->Follow(prepared->store->Height());
      } catch (const PlatformError& error) {
        prepared->result = LoadResult::Failure(error.what());
        prepared->store = nullptr;
        prepared->views = nullptr;
        prepared->source = {};
        return prepared;
      }
      prepared->flatShare = FlatBlockShare(flatCount);
      if (prepared->store != nullptr) {
        prepared->result.warning = prepared->store->Damage();
        // What the pass kept is the bottom of the picture, which a walk down it needs last.
        if (prepared->store->KeepsBy() == PictureStore::Keeping::Drop)
          prepared->store->LetGo();
      }
    }
    if (control.Cancelled())
      return nullptr;
    control.Report(1000);
    return prepared;
  };
}

LoadResult C_SRImagePainter::Adopt(PreparedPicture& prepared, bool pasted) {
  auto* built = dynamic_cast<PreparedSource*>(&prepared);
  if (built == nullptr || !prepared.result.Ok()) {
    // Not this painter's work, or the picture did not load: the previous picture stays, its
    // source as it is (building it again would give the same canvases).
    const LoadResult result = CImagePainter::Adopt(prepared, pasted);
    noiseMode = openingNoiseMode;
    const bool alphaElsewhere =
        HasAlpha() &&
        (sourceAlpha.width != sourceBitmap.Width() || sourceAlpha.height != sourceBitmap.Height());
    if ((built == nullptr && result.Ok()) || alphaElsewhere)
      RebuildSource();
    else
      ApplyNoiseMode();
    return result;
  }
  std::swap(sourceBitmap, prepared.picture);
  std::swap(sourceAlpha, prepared.alpha);
  std::swap(sourceStore, prepared.store);
  std::swap(sourceViews, prepared.views);
  ReplaceSource(built->source);
  ApplyBudget();
  // The old canvases were in the painter's tile pool: they go here, on the painter's thread.
  built->source = {};
  sourceJpegNoise = built->jpegNoise;
  sourceFlatShare = built->flatShare;
  UpdateAlphaOutput();
  noiseMode = openingNoiseMode;
  ApplyNoiseMode();
  return prepared.result;
}

std::string C_SRImagePainter::BestCompanionPath(const std::string& dictionaryPath) {
  return std::filesystem::path(dictionaryPath).replace_extension(".best").string();
}

LoadResult C_SRImagePainter::LoadDictionary(const std::string& path) {
  std::string reason;
  if (superResolution.LoadDictionary(path, &reason) != Status::Done)
    return LoadResult::Failure(DictionaryFailureMessage(dictionaryFailureText, path, reason));
  // The companion goes with its dictionary: one without leaves nothing of the previous one's.
  // A dictionary needs none, so only a companion that is there and cannot be used is worth
  // a word; Best then does without it, as for a dictionary that has none.
  LoadResult result;
  std::error_code error;
  LoadMaps(path, superResolution, result.warning);
  const std::string companion = BestCompanionPath(path);
  bestCompanion = false;
  if (std::filesystem::symlink_status(companion, error).type() !=
      std::filesystem::file_type::not_found) {
    bestCompanion = bestUpperEngine.LoadDictionary(companion, &reason) == Status::Done;
    if (!bestCompanion)
      result.warning += std::string(result.warning.empty() ? "" : " ") +
                        "Cannot load the Best companion \"" + companion + "\": " + reason +
                        ". Best quality uses \"" + path + "\" alone.";
  }
  if (!bestCompanion)
    bestUpperEngine.ClearDictionary();
  PointBestLayers();
  LoadLevelDictionaries(path, result.warning);
  LoadDrawingsChain(path, result.warning);
  dictionaryPath = path;
  return result;
}

bool C_SRImagePainter::HasLevelDictionary(int level) const {
  return level >= kFirstLevelFile && level <= kLastLevelFile && levelFiles[level - kFirstLevelFile];
}

void C_SRImagePainter::LoadMaps(const std::string& path, CSuperResolution& engine,
                                std::string& warning) {
  // A dictionary's maps go with it, when it has them; a maps file that is there and cannot be
  // used is worth a word, and the dictionary then works without maps.
  std::string reason;
  if (engine.LoadLeafMapsBeside(path, &reason) != Status::Done)
    warning += std::string(warning.empty() ? "" : " ") + "Cannot load the maps \"" +
               LeafMapsPath(path) + "\": " + reason + ". \"" + path + "\" is used without them.";
}

bool C_SRImagePainter::LoadOptionalFile(const std::string& file, CSuperResolution& engine,
                                        const std::string& what, const std::string& instead,
                                        std::string& warning) {
  bool loaded = false;
  std::error_code error;
  if (std::filesystem::symlink_status(file, error).type() !=
      std::filesystem::file_type::not_found) {
    std::string reason;
    loaded = engine.LoadDictionary(file, &reason) == Status::Done;
    if (!loaded)
      warning += std::string(warning.empty() ? "" : " ") + "Cannot load the " + what + " \"" +
                 file + "\": " + reason + ". " + instead;
  }
  if (!loaded)
    engine.ClearDictionary();
  return loaded;
}

void C_SRImagePainter::LoadLevelDictionaries(const std::string& path, std::string& warning) {
  // Like the companion, the level files go with their dictionary, and only one that is there
  // and cannot be used is worth a word; its level then uses the dictionary.
  for (int k = kFirstLevelFile; k <= kLastLevelFile; ++k)
    levelFiles[k - kFirstLevelFile] =
        LoadOptionalFile(LevelDictionaryPath(path, k), levelEngines[k - kFirstLevelFile],
                         "level file", "Level " + std::to_string(k) + " uses \"" + path + "\".",
                         warning);
  PointLevelLayers();
}

void C_SRImagePainter::LoadDrawingsChain(const std::string& path, std::string& warning) {
  const std::string first = DrawingsDictionaryPath(path);
  drawingsChain = LoadOptionalFile(first, drawingsEngine, "drawings' dictionary",
                                   "Drawings use \"" + path + "\".", warning);
  if (drawingsChain)
    LoadMaps(first, drawingsEngine, warning);
  for (int k = kFirstLevelFile; k <= kLastLevelFile; ++k) {
    bool& loaded = drawingsLevelFiles[k - kFirstLevelFile];
    CSuperResolution& engine = drawingsLevelEngines[k - kFirstLevelFile];
    if (drawingsChain) {
      loaded = LoadOptionalFile(DrawingsLevelPath(path, k), engine, "drawings' level file",
                                "Level " + std::to_string(k) + " of drawings uses \"" + first +
                                    "\".",
                                warning);
    } else {
      loaded = false;
      engine.ClearDictionary();
    }
  }
  ChooseChain();
}

void C_SRImagePainter::ChooseChain() {
  drawingsInUse =
      drawingsChain && sourceCanvases[0] && (pictureKind ? *pictureKind : SourceIsDrawing());
  PointLevelLayers();
  PointBestLayers();
}

ChainEngines C_SRImagePainter::NormalEngines() {
  // The drawings' chain while it is in use, else the dictionary's with its level files; a
  // level without a file of its own uses its chain's first dictionary.
  const bool drawings = drawingsInUse && drawingsChain;
  ChainEngines engines = ChainEngines::All(drawings ? &drawingsEngine : &superResolution);
  for (int k = kFirstLevelFile; k <= kLastLevelFile; ++k) {
    const auto file = static_cast<std::size_t>(k - kFirstLevelFile);
    if (drawings && drawingsLevelFiles[file])
      engines.level[static_cast<std::size_t>(k)] = &drawingsLevelEngines[file];
    else if (!drawings && HasLevelDictionary(k))
      engines.level[static_cast<std::size_t>(k)] = &levelEngines[file];
  }
  return engines;
}

void C_SRImagePainter::PointLevelLayers() {
  if (!chains[kAlphaChannel].normal)
    return;  // the constructor's dictionary, loaded before the chains are made
  const ChainEngines engines = NormalEngines();
  for (ChannelChains& chain : chains)
    chain.normal->UseEngines(engines);
}

void C_SRImagePainter::PointBestLayers() {
  if (!chains[kAlphaChannel].best)
    return;  // the constructor's dictionary, loaded before the chains are made
  // Best's first step magnifies the picture with the dictionary; those above magnify Best's
  // own steps, with the companion trained for that when there is one.
  ChainEngines engines = ChainEngines::All(bestCompanion ? &bestUpperEngine : &superResolution);
  engines.level[1] = &superResolution;
  // A drawing's Best averages the steps of the drawings' chain, level files included: its
  // dictionaries draw flat colour and edges, which the photos' companion does not.
  if (drawingsInUse && drawingsChain)
    engines = NormalEngines();
  for (ChannelChains& chain : chains)
    chain.best->UseEngines(engines);
}

void C_SRImagePainter::TakePicture(Bitmap&& picture, AlphaPlane&& alpha) {
  Source source = BuildSource(picture, alpha, workerPool);
  sourceBitmap = std::move(picture);
  sourceAlpha = std::move(alpha);
  sourceStore = nullptr;
  sourceViews = nullptr;
  ReplaceSource(source);
  ApplyBudget();
  UpdateAlphaOutput();
}

void C_SRImagePainter::RebuildSource() {
  if (HasAlpha() &&
      (sourceAlpha.width != sourceBitmap.Width() || sourceAlpha.height != sourceBitmap.Height()))
    sourceAlpha = {};  // not this picture's: shown as the opaque picture it was blended into
  Source source = sourceStore != nullptr ? BuildStoredSource(sourceStore)
                                         : BuildSource(sourceBitmap, sourceAlpha, workerPool);
  ReplaceSource(source);
  ApplyBudget();
  UpdateAlphaOutput();
  ApplyNoiseMode();
}

C_SRImagePainter::Source C_SRImagePainter::BuildSource(const Bitmap& picture,
                                                       const AlphaPlane& alpha,
                                                       WorkerPool* /*pool*/) {
  Source source;
  const bool hasAlpha = !alpha.Empty() && !picture.Empty() && alpha.width == picture.Width() &&
                        alpha.height == picture.Height();
  // The canvases convert a tile of pixels when it is asked for, so nothing is converted here:
  // the picture costs its pixels, held without a copy, and the tiles in use.
  const Bitmap colour = hasAlpha ? StraightColourPicture(picture, alpha) : Bitmap();
  const SharedPixels pixels(hasAlpha ? colour : picture);
  constexpr SourceCanvas::Channel kOrder[kChannels] = {
      SourceCanvas::Channel::Y, SourceCanvas::Channel::Cr, SourceCanvas::Channel::Cb};
  for (int c = 0; c < kChannels; ++c)
    source.canvases[c] = std::make_unique<SourceCanvas>(pixels, kOrder[c], kBorder);
  source.alphaCanvas = std::make_unique<SourceCanvas>(
      hasAlpha ? std::make_shared<const AlphaPlane>(alpha) : nullptr, kBorder);
  return source;
}

C_SRImagePainter::Source C_SRImagePainter::BuildStoredSource(
    const std::shared_ptr<PictureStore>& store) {
  Source source;
  constexpr SourceCanvas::Channel kOrder[kChannels] = {
      SourceCanvas::Channel::Y, SourceCanvas::Channel::Cr, SourceCanvas::Channel::Cb};
  for (int c = 0; c < kChannels; ++c)
    source.canvases[c] = std::make_unique<SourceCanvas>(store, kOrder[c], kBorder);
  source.alphaCanvas = std::make_unique<SourceCanvas>(std::shared_ptr<const AlphaPlane>(), kBorder);
  return source;
}

void C_SRImagePainter::ReplaceSource(Source& source) noexcept {
  sourceJpegNoise.reset();
  sourceFlatShare.reset();
  for (int c = 0; c < kChannels; ++c) {
    std::swap(sourceCanvases[c], source.canvases[c]);
    sourceCanvases[c]->SetPool(&tilePool);
    static_cast<NRLayer&>(Layer(c, 0)).source = sourceCanvases[c].get();
  }
  std::swap(alphaCanvas, source.alphaCanvas);
  alphaCanvas->SetPool(&tilePool);
  static_cast<NRLayer&>(Layer(kAlphaChannel, 0)).source = alphaCanvas.get();
  ClearLayers();
  WireFirstLevels();
}

void C_SRImagePainter::SetKeepAlpha(bool keep) {
  keepAlpha = keep;
  UpdateAlphaOutput();
  InvalidateCache();
}

void C_SRImagePainter::UpdateAlphaOutput() {
  resampler.resampleFourthByte = RendersAlpha();
}

void C_SRImagePainter::ClearLayers() {
  ForEachLayer([](VirtualMegaCanvas& layer) { layer.Clear(); });
}

void C_SRImagePainter::ApplyNoiseMode() {
  ClearLayers();
  // A new picture or dictionary comes here: the chain is chosen again for the layers emptied.
  ChooseChain();
  if (noiseMode == NoiseMode::Automatic)
  {
    if (!sourceJpegNoise)
      sourceJpegNoise = SourceHasJpegNoise();
    noiseMode = *sourceJpegNoise ? NoiseMode::Strong : NoiseMode::None;
  }
  tvParams.strength = noiseMode == NoiseMode::Weak ? 2 : noiseMode == NoiseMode::Strong ? 8 : 0;
  WireFirstLevels();
  InvalidateCache();
}

void C_SRImagePainter::WireFirstLevels() {
  // Without noise reduction a level-0 tile is a copy of its source tile, so the 2x levels read
  // the source canvases themselves: no copy, no fresh pages and no bookkeeping for a level that
  // only the views at scale 1 and below draw.
  const bool through = tvParams.strength == 0;
  for (int c = 0; c <= kAlphaChannel; ++c) {
    VirtualMegaCanvas* below =
        through ? (c == kAlphaChannel ? alphaCanvas.get() : sourceCanvases[c].get()) : &Layer(c, 0);
    ChannelChains& chain = chains[static_cast<std::size_t>(c)];
    for (LayerChain* each : {chain.normal.get(), chain.best.get(), chain.plain.get()})
      each->Step(1).source = below;
  }
}

bool C_SRImagePainter::SourceHasJpegNoise() const {
  return JpegNoiseOf(*sourceCanvases[0], nullptr);
}

double C_SRImagePainter::SourceFlatShare() {
  if (!sourceFlatShare) {
    FlatBlockCount count;
    ScanLuminance(*sourceCanvases[0], nullptr, &count);
    sourceFlatShare = FlatBlockShare(count);
  }
  return *sourceFlatShare;
}

bool C_SRImagePainter::JpegNoiseOf(const SourceCanvas& luminance, const PrepareControl* control) {
  return ScanLuminance(luminance, control, nullptr);
}

bool C_SRImagePainter::ScanLuminance(const SourceCanvas& luminance, const PrepareControl* control,
                                     FlatBlockCount* flatCount,
                                     const std::function<void(int32_t rows)>& rowsRead) {
  const int32_t width = luminance.PictureWidth();
  const int32_t height = luminance.PictureHeight();
  double columnSums[8] = {};
  double rowSums[8] = {};
  // A tile's samples at a time with a ring of their neighbours, converted from the pixels into
  // a buffer on the stack: the detector needs no memory of its own, so it cannot fail where a
  // load has just run out of it.
  constexpr int32_t kSide = VirtualMegaCanvas::kTileSize;
  constexpr int32_t kBlockSide = kSide + 2;
  int samples[kBlockSide * kBlockSide];
  int* rowTable[kBlockSide];
  Array2D<int> block;
  for (int32_t top = 0; top < height; top += kSide) {
    if (control != nullptr) {
      if (control->Cancelled())
        return false;
      control->Report(static_cast<int>(int64_t{top} * 1000 / height));
    }
    for (int32_t left = 0; left < width; left += kSide) {
      const int32_t x0 = std::max(left - 1, 0), x1 = std::min(left + kSide + 1, width);
      const int32_t y0 = std::max(top - 1, 0), y1 = std::min(top + kSide + 1, height);
      block.UseStorage(samples, rowTable, x1 - x0, y1 - y0);
      luminance.Read(block, x0, y0);
      JpegPhaseSumsOfBlock(block, x0, y0, width, height, columnSums, rowSums);
      // Tiles start at even positions with a ring of one: each 2x2 block is counted once.
      if (flatCount != nullptr)
        CountFlatBlocksOfBlock(block, x0, y0, *flatCount);
    }
    if (rowsRead)
      rowsRead(std::min(top + kSide, height));
  }
  return JpegNoiseInSums(columnSums, rowSums);
}

Status C_SRImagePainter::RenderHalved(int32_t level, int32_t x0, int32_t y0, int32_t x1,
                                      int32_t y1, Bitmap& bitmap, int32_t dx, int32_t dy) {
  if (sourceViews == nullptr || level < -sourceViews->OverviewLevel())
    return Status::Failed;
  PictureStore* store = sourceViews->Halved(-level);
  const Bitmap& small = sourceViews->overview;
  const bool overview = store == nullptr;
  const int32_t width = overview ? small.Width() : store->Width();
  const int32_t height = overview ? small.Height() : store->Height();
  // Black outside the picture, as every level is.
  const BitmapPixels pixels = bitmap.Pixels();
  for (int32_t y = y0; y < y1; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(pixels.Row(dy + y - y0)) + dx;
    std::fill(row, row + (x1 - x0), 0xFF000000u);
  }
  const int32_t left = std::max(x0, 0), right = std::min(x1, width);
  const int32_t top = std::max(y0, 0), bottom = std::min(y1, height);
  if (left >= right || top >= bottom)
    return Status::Done;
  uint8_t* at = pixels.Row(dy + top - y0) + 4 * std::ptrdiff_t{dx + left - x0};
  if (overview) {
    for (int32_t y = top; y < bottom; ++y)
      std::copy_n(small.ScanLine(y) + 4 * std::ptrdiff_t{left}, 4 * (right - left),
                  at + (y - top) * pixels.stride);
    return Status::Done;
  }
  try {
    store->Copy(left, top, right - left, bottom - top, at, pixels.stride);
  } catch (const PlatformError&) {
    return Status::Failed;
  }
  return Status::Done;
}

Status C_SRImagePainter::ReadHalvedAhead(int32_t level, double x0, double y0, double x1,
                                         double y1) {
  // The halved pictures need no tiles, but their pixels may be in the temporary file: they are
  // read here, off the window's thread, so that the draw finds them in memory.
  if (sourceViews == nullptr || level < -sourceViews->OverviewLevel())
    return Status::Failed;
  if (sourceViews->Halved(-level) == nullptr)
    return Status::Done;  // the overview is held whole
  PictureStore& store = *sourceViews->Halved(-level);
  const int32_t left = std::max(ToInt32(x0), 0), right = std::min(ToInt32(x1), store.Width());
  const int32_t top = std::max(ToInt32(y0), 0), bottom = std::min(ToInt32(y1), store.Height());
  if (left >= right || top >= bottom)
    return Status::Done;
  constexpr int32_t kRows = PictureStore::kTileSide;
  std::vector<uint8_t> rows(std::size_t{4} * (right - left) * kRows);
  try {
    for (int32_t y = top; y < bottom; y += kRows)
      store.Copy(left, y, right - left, std::min(kRows, bottom - y), rows.data(),
                 std::ptrdiff_t{4} * (right - left));
  } catch (const PlatformError&) {
    return Status::Failed;
  }
  return Status::Done;
}

Status C_SRImagePainter::RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                                     Bitmap& bitmap) {
  if (level < 0) {
    bitmap.SetSize(ToInt32(x1 - x0), ToInt32(y1 - y0));
    return RenderHalved(level, ToInt32(x0), ToInt32(y0), ToInt32(x1), ToInt32(y1), bitmap, 0, 0);
  }
  if (level >= kLevels)
    return Status::Failed;
  const int32_t w = ToInt32(x1 - x0);
  const int32_t h = ToInt32(y1 - y0);
  // The level's pixels kept for the view, and the view's pixels made of them, come out of the
  // same budget as the tiles.
  const int64_t cacheBytes = 4 * (int64_t{w} * h + int64_t{scaledBitmap.Width()} * scaledBitmap.Height());
  if (cacheBytes != levelCacheBytes) {
    levelCacheBytes = cacheBytes;
    ApplyBudget();
  }
  const int channels = ChannelCount();
  for (auto& plane : workPlanes)
    plane.SetSize(w, h);
  if (HasAlpha())
    alphaPlane.SetSize(w, h);
  // A new pass: what it needs is safe from eviction until the next one. The tiles already
  // there for all channels are claimed first, so that computing one channel's tiles never
  // evicts another's and the request always progresses.
  tilePool.BeginPass();
  for (int c = 0; c < channels; ++c)
    ShownLayer(c, level).Touch(ToInt32(x0), ToInt32(y0), w, h);
  // All channels every time, so that they complete together.
  Status result = Status::Done;
  for (int c = 0; c < channels; ++c) {
    Array2D<int>& plane = c == kAlphaChannel ? alphaPlane : workPlanes[c];
    const Status r = ShownLayer(c, level).Fetch(plane, ToInt32(x0), ToInt32(y0));
    if (r != Status::Done && result != Status::Unfinished)
      result = r;
  }
  if (result != Status::Done)
    return result;
  // The planes cover the whole bitmap one to one, so they are written into it directly: the
  // same pixels as drawing them through a temporary bitmap and copying that, without the
  // temporary's allocation and the extra copy of every pixel.
  PrepareBitmap(bitmap, w, h);
  PlanesToBitmap(workPlanes[0], workPlanes[1], workPlanes[2], bitmap, 0, 0);
  if (HasAlpha())
    FinishAlphaPixels(bitmap, alphaPlane, keepAlpha);
  return Status::Done;
}

Status C_SRImagePainter::Prefetch(int32_t level, double x0, double y0, double x1, double y1,
                                  WorkerPool& pool, const std::atomic<bool>* cancel,
                                  TileProgress* progress) {
  if (level < 0)
    return ReadHalvedAhead(level, x0, y0, x1, y1);
  if (level >= kLevels)
    return Status::Failed;
  return FillLevel([&](int c) -> VirtualMegaCanvas& { return ShownLayer(c, level); }, x0, y0, x1,
                   y1, pool, cancel, progress);
}

Status C_SRImagePainter::Prefetch(Quality chain, int32_t level, double x0, double y0, double x1,
                                  double y1, WorkerPool& pool, const std::atomic<bool>* cancel,
                                  TileProgress* progress) {
  if (level < 0)
    return ReadHalvedAhead(level, x0, y0, x1, y1);
  if (level >= kLevels)
    return Status::Failed;
  return FillLevel([&](int c) -> VirtualMegaCanvas& { return QualityLayer(chain, c, level); }, x0,
                   y0, x1, y1, pool, cancel, progress);
}

Status C_SRImagePainter::FillLevel(const std::function<VirtualMegaCanvas&(int c)>& layer, double x0,
                                   double y0, double x1, double y1, WorkerPool& pool,
                                   const std::atomic<bool>* cancel, TileProgress* progress) {
  // RenderLevel's rectangle, for every channel at once, so that the threads share out the
  // tiles of all channels level by level.
  std::array<TileRequest, kChannels + 1> requests;
  const int channels = ChannelCount();
  for (int c = 0; c < channels; ++c)
    requests[c] = {&layer(c), ToInt32(x0), ToInt32(y0), ToInt32(x1 - x0), ToInt32(y1 - y0)};
  tilePool.BeginPass();
  return VirtualMegaCanvas::FillConcurrently(std::span(requests.data(), channels), pool, cancel,
                                             progress);
}

Status C_SRImagePainter::ComposeLevel(int32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                      Bitmap& bitmap, int32_t dx, int32_t dy, WorkerPool& pool) {
  if (x1 <= x0 || y1 <= y0)
    return Status::Done;
  if (level < 0)
    return RenderHalved(level, x0, y0, x1, y1, bitmap, dx, dy);
  if (level >= kLevels)
    return Status::Failed;
  // Parts of 2 x 2 tiles of the grid (cut at the rectangle's edges): small enough that a part's
  // planes stay in the cache between the read and the conversion, many enough to share out.
  constexpr int64_t kPartSide = 2 * VirtualMegaCanvas::kTileSize;
  const auto partStart = [](int32_t from) { return int64_t{from} >> 7 << 7; };
  const int64_t across = (x1 - partStart(x0) + kPartSide - 1) / kPartSide;
  const int64_t down = (y1 - partStart(y0) + kPartSide - 1) / kPartSide;
  const int channels = ChannelCount();
  const BitmapPixels pixels = bitmap.Pixels();
  if (composePlanes.size() < static_cast<std::size_t>(pool.Slots()))
    composePlanes.resize(static_cast<std::size_t>(pool.Slots()));
  std::atomic<bool> missing{false};
  pool.Run(across * down, [&](int64_t part, int slot) {
    // 1. The part's rectangle in level coordinates.
    const int64_t left = std::max<int64_t>(partStart(x0) + part % across * kPartSide, x0);
    const int64_t top = std::max<int64_t>(partStart(y0) + part / across * kPartSide, y0);
    const int64_t right = std::min<int64_t>((left + kPartSide) >> 7 << 7, x1);
    const int64_t bottom = std::min<int64_t>((top + kPartSide) >> 7 << 7, y1);
    // 2. Its samples of every channel, from the tiles there.
    auto& planes = composePlanes[static_cast<std::size_t>(slot)];
    for (int c = 0; c < channels; ++c) {
      planes[c].SetSize(static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top));
      if (ShownLayer(c, level).ReadPresent(planes[c], static_cast<int32_t>(left),
                                           static_cast<int32_t>(top)) != Status::Done) {
        missing = true;
        return;
      }
    }
    // 3. The pixels, as RenderLevel converts its work planes.
    const auto px = static_cast<int32_t>(dx + (left - x0));
    const auto py = static_cast<int32_t>(dy + (top - y0));
    PlanesToPixels(planes[0], planes[1], planes[2], pixels, px, py);
    if (HasAlpha())
      FinishAlphaPixels(pixels, planes[kAlphaChannel], keepAlpha, px, py);
  });
  return missing ? Status::Unfinished : Status::Done;
}

int64_t C_SRImagePainter::TileCount() const {
  int64_t count = 0;
  for (const auto& canvas : sourceCanvases)
    count += canvas->TileCount();
  count += alphaCanvas->TileCount();
  ForEachLayer([&count](const VirtualMegaCanvas& layer) { count += layer.TileCount(); });
  return count;
}

void C_SRImagePainter::SetPlainInterpolation(bool plain) {
  if (plain == plainInterpolation)
    return;
  plainInterpolation = plain;
  // The cached level shows the other chain's pixels.
  InvalidateCache();
}

void C_SRImagePainter::SetQuality(Quality newQuality) {
  if (newQuality == quality)
    return;
  quality = newQuality;
  // The cached level shows the other chain's pixels.
  InvalidateCache();
}
