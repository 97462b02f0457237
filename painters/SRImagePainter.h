// C_SRImagePainter: the painter the viewer and the batch tool use.
//
// Keeps the picture, its bounds, loading, pasting and quick preview from CImagePainter and the
// level choice and cache from CLayerCashedPainter, and renders pyramid level k from tiles:
// the picture is seen as the colour planes Y, Cr and Cb, each with a 5-sample replicated
// border, through a source canvas that converts a tile of pixels when it is asked for, and on
// each plane a chain of seven layers (LayerChain) computes level 0 (the noise-reduced
// picture) and levels 1 to 6 (each the super-resolved 2x of the one below), 64x64 tiles at a time, only where a draw asks, at most 10 new tiles per layer
// and request. A Draw that runs out of budget returns Unfinished; repeating it continues where it
// stopped, since computed tiles stay until the picture, the dictionary or the noise mode
// changes (or the tile memory cap evicts them; they are then computed again, identically).
//
// Beside the super-resolved levels it can show the pyramid's plain interpolation of the same
// view (SetPlainInterpolation): a second chain of six 2x layers per plane, computed by an
// engine without a dictionary from the same level 0, so that the user can see what the
// dictionary adds. Its tiles are made only when it is shown.
//
// Everything it needs comes from the PainterSettings it is built with; it shares no state with
// other painters, so painters in different threads may run side by side.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/TilePool.h"
#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "core/WorkerPool.h"
#include "imaging/DenoiseTV.h"
#include "imaging/FlatBlocks.h"
#include "painters/ImagePainter.h"
#include "painters/LayerChain.h"
#include "painters/PainterSettings.h"
#include "painters/SourceCanvas.h"
#include "sr/LevelDictionaries.h"
#include "sr/SuperResolution.h"

class C_SRImagePainter : public CImagePainter {
 public:
  static constexpr int kChannels = 3;    // Y, Cr, Cb
  static constexpr int kLevels = 7;      // level 0 (noise reduction) and six 2x levels
  static constexpr int32_t kBorder = 5;  // replicated samples around each stored plane
  // Pictures with transparency have a fourth channel, their alpha, with a layer chain of its
  // own; their colour channels then hold the straight colour, filled in under full
  // transparency (StraightColourPicture), and draws premultiply it by the magnified alpha.
  static constexpr int kAlphaChannel = 3;

  // Builds the canvases and the 21 layers, no picture yet, and loads the settings'
  // dictionary; when that fails, the dictionary failure text goes to the settings' messages.
  explicit C_SRImagePainter(PainterSettings settings = {});
  ~C_SRImagePainter() override;

  // A path ending in ".dic" (any letter case) loads a dictionary, leaving the noise mode as it
  // is; anything else a picture, after which the noise mode is the opening one (automatic
  // unless SetOpeningNoiseMode said otherwise). Either way the source is rebuilt.
  LoadResult LoadFile(std::string path) override;
  // Replaces the dictionary (the source is not rebuilt: see LoadFile), with its Best companion
  // when the file BestCompanionPath names loads, and without one otherwise: a companion that is
  // there but cannot be loaded is named in the result's warning, with the reason. On failure
  // the result carries the dictionary failure text, filled with the path and the reason
  // (DictionaryFailureMessage), and both engines keep what they had.
  LoadResult LoadDictionary(const std::string& path);
  // The text of a dictionary failure from now on (PainterSettings::dictionaryFailureText).
  void SetDictionaryFailureText(std::string text) { dictionaryFailureText = std::move(text); }
  // The path of the dictionary loaded last; empty while none is.
  const std::string& DictionaryPath() const { return dictionaryPath; }
  // The companion of a dictionary file: its path with ".best" for its extension ("SR.dic" ->
  // "SR.best"). Best's steps above the first magnify Best's own first step, not a picture, and
  // a dictionary trained for that (zoomvane-train --cascade) does better there.
  static std::string BestCompanionPath(const std::string& dictionaryPath);
  // Whether the dictionary in use came with a companion.
  bool HasBestCompanion() const { return bestCompanion; }
  // Whether Normal quality's level (kFirstLevelFile to kLastLevelFile) uses a level file of
  // the dictionary in use (LevelDictionaryPath) rather than the dictionary itself. Each level
  // file that can be read is loaded with its dictionary; the others' levels use the
  // dictionary.
  bool HasLevelDictionary(int level) const;
  // Whether the dictionary in use came with a drawings' chain (DrawingsDictionaryPath, with its
  // own level files by DrawingsLevelPath) that could be loaded. Normal and Best quality's
  // layers then use that chain for a picture SourceIsDrawing calls a drawing (Best averaging
  // its steps over the flips and rotations), the dictionary's own chain for any other; the
  // plain interpolation is the same for both.
  bool HasDrawingsChain() const { return drawingsChain; }
  // Whether Normal and Best quality's layers use the drawings' chain for the picture in place.
  bool UsesDrawingsChain() const { return drawingsInUse; }
  // Takes the pictures from the next one on for drawings (true) or photos (false) whatever
  // their own share says, as for a part of a picture that the whole picture's share should
  // judge; nullopt, as by default, goes back to each picture's share.
  void SetPictureKind(std::optional<bool> drawing) { pictureKind = drawing; }
  // Pasting (CImagePainter's PasteFromClipboard) ends in the opening noise mode and the new
  // picture's source. A clipboard without a picture throws before anything changes.

  // The work decodes the picture, builds its source and, for the automatic noise mode, runs
  // the JPEG block detector on it; Adopt swaps it all in and settles the opening noise mode.
  // A failed load leaves the previous picture with its source and the opening noise mode.
  PictureWork PrepareFile(std::string path) override;
  PictureWork PreparePasted() override;
  LoadResult Adopt(PreparedPicture& prepared, bool pasted) override;
  int32_t GetMaxLevel() override { return 6; }
  // A picture kept in a store is shown below half its size from its halved pictures.
  int32_t GetMinLevel() override {
    return sourceViews != nullptr ? -sourceViews->OverviewLevel() : 0;
  }
  // Reads the level's layer of all three channels into the work planes and draws them into
  // bitmap. Unfinished while any layer ran out of budget (bitmap untouched); Failed for a
  // level outside 0..6.
  Status RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                     Bitmap& bitmap) override;

  // Computes every tile that RenderLevel with the same arguments reads, for all channels, on
  // the pool's threads, so that RenderLevel then finds them ready (unless a tile memory cap
  // smaller than the request evicted some). Returns Done; Unfinished when *cancel became
  // true on the way, with the tiles finished so far kept; Failed for a level outside 0..6;
  // or the code of a failed tile. The painter must not be used elsewhere meanwhile. With
  // progress, the tiles to make and those made are counted there as they go.
  Status Prefetch(int32_t level, double x0, double y0, double x1, double y1, WorkerPool& pool,
                  const std::atomic<bool>* cancel = nullptr, TileProgress* progress = nullptr);
  // The same for the chain of the given quality, whatever draws show: a window showing Normal
  // prepares Best before it switches.
  Status Prefetch(Quality quality, int32_t level, double x0, double y0, double x1, double y1,
                  WorkerPool& pool, const std::atomic<bool>* cancel = nullptr,
                  TileProgress* progress = nullptr);

  // RenderLevel's pixels of the level rectangle (x0, y0)-(x1, y1) (whole numbers), drawn from
  // tiles already there (after Prefetch) into bitmap with the rectangle's corner on pixel
  // (dx, dy), both at least 0, in parts of whole tiles on the pool's threads. The bitmap keeps
  // its size; pixels outside the rectangle, and the fourth bytes of a picture without
  // transparency, stay as they were. Unfinished when a tile is missing (the bitmap is then
  // partly drawn); Failed for a level outside 0..6. Computes and evicts nothing; the painter
  // must not be used elsewhere meanwhile.
  Status ComposeLevel(int32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Bitmap& bitmap,
                      int32_t dx, int32_t dy, WorkerPool& pool);

  // Threads for preparing a new picture (LoadFile, PasteFromClipboard, RebuildSource) and for
  // the tools' whole-picture draws; not owned, and it must outlive the painter or a later
  // call. Null, as by default: the calling thread alone. The pixels are the same either way.
  void SetWorkerPool(WorkerPool* pool) { workerPool = pool; }
  WorkerPool* GetWorkerPool() const { return workerPool; }

  // Empties the 21 layers, resolves the automatic mode with the JPEG block detector, sets the
  // noise-reduction strength from the noise mode and empties the level cache.
  virtual void ApplyNoiseMode();

  // The noise mode: after a picture is loaded, None or Strong as the detector found. Setting
  // it takes effect at the next ApplyNoiseMode, as the noise menu does.
  NoiseMode GetNoiseMode() const { return noiseMode; }
  void SetNoiseMode(NoiseMode mode) { noiseMode = mode; }
  // The noise mode each newly opened or pasted picture starts with: Automatic, as by default,
  // runs the detector; a tool told the mode beforehand saves it that pass over the picture.
  void SetOpeningNoiseMode(NoiseMode mode) { openingNoiseMode = mode; }

  // The JPEG block detector on the luminance of the picture's source, read a tile at a time
  // from its source canvas: DetectJpegNoise's answer for the whole Y plane, without that plane
  // and without allocating.
  bool SourceHasJpegNoise() const;

  // The share of flat 2x2 blocks in the luminance of the picture's source (FlatBlockShare of
  // the whole Y plane, read as the detector reads it), and whether it calls the picture a
  // drawing. Counted with the detector's pass while a picture is prepared for the automatic
  // noise mode, otherwise on the first call, and kept until the source changes.
  double SourceFlatShare();
  bool SourceIsDrawing() { return IsDrawingShare(SourceFlatShare()); }

  // New source canvases over the picture's pixels, picture pixel (0, 0) on canvas sample
  // (0, 0) with the border around it; then ApplyNoiseMode. The new canvases replace the old
  // ones only once they are complete: when memory runs out on the way (std::bad_alloc
  // propagates), the old source stays.
  void RebuildSource();

  // Caps the memory of the tiles of the source canvases and the layers (least recently used go
  // first; the tiles of the draw in progress never). The settings' cap (1 GiB by default) unless set.
  // A picture kept in a store (see LargePictures) takes its store's cap out of this budget,
  // and the level cache (the rendered level and the view resampled from it) its bitmaps.
  void SetTileMemoryCap(int64_t bytes);
  int64_t TileMemoryCap() const { return memoryBudget; }
  // The share of the budget that the store of a large picture prepared from now on may keep
  // in memory.
  int64_t StoreCap() const { return std::max<int64_t>(memoryBudget / 4, int64_t{16} << 20); }

  // The picture's rows above `row` will not be read again (the batch tool walking down a
  // picture): a store lets their pixels go. Nothing for a picture held whole.
  void ForgetSourceRowsAbove(int32_t row);

  // The picture has transparency: four channels (ChannelCount) instead of three.
  bool HasAlpha() const { return !sourceAlpha.Empty(); }
  int ChannelCount() const { return HasAlpha() ? kChannels + 1 : kChannels; }
  // For a picture with transparency, RenderLevel (and so Draw) writes the colour premultiplied
  // by alpha with the alpha in each pixel's fourth byte (premultiplied ARGB) when keep is set;
  // otherwise, as by default and as the window shows it, the picture blended onto white.
  // Pictures without transparency are drawn the same either way.
  void SetKeepAlpha(bool keep);
  // Pixels carry alpha: the picture has transparency and SetKeepAlpha(true) was called.
  bool RendersAlpha() const { return keepAlpha && HasAlpha(); }

  // The layer of channel c (kAlphaChannel: the alpha) at level k.
  VirtualMegaCanvas& Layer(int c, int k) { return chains[static_cast<std::size_t>(c)].normal->Level(k); }
  // The layer of channel c at level k without the dictionary's detail: level 0 is Layer's.
  VirtualMegaCanvas& PlainLayer(int c, int k) {
    return chains[static_cast<std::size_t>(c)].plain->Level(k);
  }
  // Tiles held by all source canvases and layers together.
  int64_t TileCount() const;

  // The layer of channel c at level k computed with the self-ensemble: level 0 is Layer's.
  VirtualMegaCanvas& BestLayer(int c, int k) {
    return chains[static_cast<std::size_t>(c)].best->Level(k);
  }
  // The layer of channel c at level k of the chain of the given quality.
  VirtualMegaCanvas& QualityLayer(Quality quality, int c, int k) {
    return quality == Quality::Best ? BestLayer(c, k) : Layer(c, k);
  }

  // The layer that draws read: PlainLayer while the plain interpolation is shown, else the
  // layer of the quality shown.
  VirtualMegaCanvas& ShownLayer(int c, int k) {
    return plainInterpolation ? PlainLayer(c, k) : QualityLayer(quality, c, k);
  }

  // The quality that draws show: Normal (Layer) or Best (BestLayer). A change empties the level
  // cache; the computed tiles of both chains stay.
  void SetQuality(Quality quality);
  Quality GetQuality() const { return quality; }

  // Whether draws show the plain interpolation (PlainLayer) instead of the super-resolved
  // levels, whatever the quality. A change empties the level cache; the computed tiles of
  // both stay.
  void SetPlainInterpolation(bool plain);
  bool PlainInterpolation() const { return plainInterpolation; }

  CSuperResolution superResolution;  // engine and dictionary, shared by the 18 SR layers
  // The companion's engine, which Best's layers above level 1 use when there is one (empty
  // otherwise; those layers then use superResolution).
  CSuperResolution bestUpperEngine;
  // The level files' engines, entry k - kFirstLevelFile for level k; Normal quality's layers
  // of a level with a file use its engine (empty otherwise; those layers use superResolution).
  std::array<CSuperResolution, kLastLevelFile - kFirstLevelFile + 1> levelEngines;
  // The drawings' chain: its first level's engine and its level files' engines, as above
  // (empty when the dictionary has no such chain, or no file for the level).
  CSuperResolution drawingsEngine;
  std::array<CSuperResolution, kLastLevelFile - kFirstLevelFile + 1> drawingsLevelEngines;
  // Memory cap over the tiles of the source canvases and the layers; declared before them, so
  // it outlives them.
  TilePool tilePool;
  int64_t memoryBudget;         // see SetTileMemoryCap
  int64_t levelCacheBytes = 0;  // the level cache's bitmaps, the last RenderLevel's size
  TVParams tvParams;  // shared by the three NR layers
  // The picture's Y, Cr and Cb, each tile converted from its pixels when asked for.
  std::array<std::unique_ptr<SourceCanvas>, kChannels> sourceCanvases;
  std::array<Array2D<int>, kChannels> workPlanes;  // RenderLevel's fetch buffers
  // The alpha channel, built like a colour channel; its canvases stay empty for pictures
  // without transparency.
  std::unique_ptr<SourceCanvas> alphaCanvas;
  Array2D<int> alphaPlane;       // conversion target and fetch buffer of the alpha
  CSuperResolution plainEngine;  // no dictionary: its 2x steps only interpolate
  // A channel's three chains: Normal, which owns level 0 (the noise reduction of the source)
  // and whose levels use the dictionary, its level files or the drawings' chain; Best, the
  // self-ensemble, back-projected onto level 0 at level 1 with the dictionary, above it with
  // the companion's engine when there is one; and the plain interpolation. Entry c for channel
  // c, kAlphaChannel for the alpha.
  struct ChannelChains {
    std::unique_ptr<LayerChain> normal;
    std::unique_ptr<LayerChain> best;
    std::unique_ptr<LayerChain> plain;
  };
  std::array<ChannelChains, kChannels + 1> chains;

 protected:
  // Builds the new picture's source aside, then replaces picture and canvases at once.
  void TakePicture(Bitmap&& picture, AlphaPlane&& alpha) override;

 private:
  // Prefetch's work: the tiles of layer(c) under the rectangle, for every channel c.
  Status FillLevel(const std::function<VirtualMegaCanvas&(int c)>& layer, double x0, double y0,
                   double x1, double y1, WorkerPool& pool, const std::atomic<bool>* cancel,
                   TileProgress* progress);
  // Calls visit on every layer of every chain (colour and alpha; Normal, plain and Best).
  template <typename Visit>
  void ForEachLayer(Visit visit) const;
  // Points the first 2x level of every chain at level 0, or, while the noise reduction is
  // off and level 0 only copies, straight at the source canvases. The layers must be empty.
  void WireFirstLevels();
  // Gives Best's layers above level 1 the companion's engine, or the dictionary's without one;
  // for a drawing, every level the drawings' chain's engine of that level.
  void PointBestLayers();
  // Loads the level files beside the dictionary at path, clearing the engines of those that
  // are not there or cannot be used, and points Normal quality's layers at them. A file that is
  // there and cannot be used adds a sentence to warning.
  void LoadLevelDictionaries(const std::string& path, std::string& warning);
  // Loads the drawings' chain beside the dictionary at path in the same way: its first level,
  // then, when that loaded, its level files.
  void LoadDrawingsChain(const std::string& path, std::string& warning);
  // Gives engine, just loaded from path, the maps beside it (LeafMapsPath) when they are there;
  // maps that are there and cannot be used add "Cannot load the maps ..." to warning.
  static void LoadMaps(const std::string& path, CSuperResolution& engine, std::string& warning);
  // Loads the optional file into engine when it is there; one that is there and cannot be used
  // adds "Cannot load the <what> "<file>": <reason>. <instead>" to warning. Clears engine
  // unless the file loaded, which it says.
  static bool LoadOptionalFile(const std::string& file, CSuperResolution& engine,
                               const std::string& what, const std::string& instead,
                               std::string& warning);
  // The engines of Normal quality's levels: each level file's, or the dictionary's; the
  // drawings' chain's while it is in use.
  ChainEngines NormalEngines();
  // Points Normal quality's chains at NormalEngines.
  void PointLevelLayers();
  // Settles UsesDrawingsChain for the picture in place and points Normal's and Best's layers
  // accordingly.
  void ChooseChain();
  // Keeps the resampler's fourth byte in step with RendersAlpha.
  void UpdateAlphaOutput();
  // Empties every layer (the dictionary's, the alpha's and the plain ones); the source
  // canvases stay.
  void ClearLayers();
  // A picture's source canvases, built before they replace the painter's.
  struct Source {
    std::array<std::unique_ptr<SourceCanvas>, kChannels> canvases;
    std::unique_ptr<SourceCanvas> alphaCanvas;  // empty for a picture without alpha
  };
  // The source of picture with its alpha (ignored unless it is the picture's size): its
  // straight colour, completed under full transparency, when there is one. The canvases hold the
  // pixels they convert; no tile is made yet. pool is not needed for that any more.
  static Source BuildSource(const Bitmap& picture, const AlphaPlane& alpha, WorkerPool* pool);
  // The source of a picture kept in a store.
  static Source BuildStoredSource(const std::shared_ptr<PictureStore>& store);
  // The tile pool's share of the budget: all of it, less a store's cap.
  void ApplyBudget();
  // A picture prepared by PrepareFile or PreparePasted: its source built, and what the JPEG
  // block detector says of it when the opening noise mode is automatic.
  struct PreparedSource : PreparedPicture {
    Source source;
    std::optional<bool> jpegNoise;
    std::optional<double> flatShare;  // counted in the same pass as jpegNoise
  };
  // The work that builds prepared's source once decode has filled it (a failed decode is left
  // as it is) and runs the detector on it for the automatic mode. For a file (its path),
  // running out of memory fails the load as decoding would; for a paste it throws, leaving
  // everything as it was.
  static PictureWork BuildPreparedSource(std::function<void(PreparedPicture&)> decode,
                                         NoiseMode openingMode, std::optional<std::string> file);
  // SourceHasJpegNoise of a luminance canvas, safe from any thread. With control, it says how
  // far it has come there and gives up (false) when the work is cancelled.
  static bool JpegNoiseOf(const SourceCanvas& luminance, const PrepareControl* control);
  // One pass over a luminance canvas, safe from any thread: the detector's answer and, with
  // flatCount, the flat 2x2 blocks counted on the way. A cancelled pass says false.
  static bool ScanLuminance(const SourceCanvas& luminance, const PrepareControl* control,
                            FlatBlockCount* flatCount,
                            const std::function<void(int32_t rows)>& rowsRead = {});
  // Prefetch of a level below 0: reads the halved picture's pixels of the rectangle into its
  // store's memory.
  Status ReadHalvedAhead(int32_t level, double x0, double y0, double x1, double y1);
  // RenderLevel of a level below 0: the halved picture's pixels, black outside it.
  Status RenderHalved(int32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      Bitmap& bitmap, int32_t dx, int32_t dy);
  // Puts source in place of the painter's canvases (source receives the old ones)
  // and empties the layers, whose tiles came from the old canvases. Cannot fail.
  void ReplaceSource(Source& source) noexcept;

  WorkerPool* workerPool = nullptr;  // see SetWorkerPool
  // ComposeLevel's read buffers, one set per pool slot: Y, Cr, Cb and the alpha.
  std::vector<std::array<Array2D<int>, kChannels + 1>> composePlanes;
  // What the JPEG block detector says of the source in place, once it was asked.
  std::optional<bool> sourceJpegNoise;
  std::optional<double> sourceFlatShare;  // see SourceFlatShare
  NoiseMode noiseMode;                                                  // see GetNoiseMode
  NoiseMode openingNoiseMode = NoiseMode::Automatic;                    // see SetOpeningNoiseMode
  bool keepAlpha = false;                                               // see SetKeepAlpha
  bool plainInterpolation = false;                                      // see SetPlainInterpolation
  bool bestCompanion = false;                                           // see HasBestCompanion
  std::array<bool, kLastLevelFile - kFirstLevelFile + 1> levelFiles{};  // HasLevelDictionary
  bool drawingsChain = false;                                           // see HasDrawingsChain
  std::array<bool, kLastLevelFile - kFirstLevelFile + 1> drawingsLevelFiles{};
  bool drawingsInUse = false;  // see UsesDrawingsChain
  std::optional<bool> pictureKind;  // see SetPictureKind
  Quality quality;                                                      // see SetQuality
  std::string dictionaryPath;                                           // see DictionaryPath
  std::string dictionaryFailureText;  // what a failed dictionary load reports
};
