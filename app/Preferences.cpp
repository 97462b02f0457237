// The preferences dialog: what the settings file holds beside the window's own state, that is
// the worker threads, the memory cap over computed tiles and the options.
#include "app/FormMapScan.h"

#include "app/Guard.h"
#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// 64 bits wide, so that a spin box value times this cannot overflow an int: 4096 MiB is 4294967296
// bytes.
constexpr int64_t kMiB = int64_t{1} << 20;

}  // namespace

// The thread count is the setting, not the pool's actual size, so that 0 still reads as one per
// CPU in the dialog.
Preferences TFormMapScan::CurrentPreferences() const {
  return {threadsSetting_, TileMemoryCap, Options};
}

// Returns at once: open does not wait, so the accepted handler applies the choices later, and
// cancelling changes nothing.
void TFormMapScan::PopMenuPreferencesClick() {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("PreferencesDialog"));
  dialog->setWindowTitle(QStringLiteral("Preferences"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  const Preferences now = CurrentPreferences();

  auto* threads = new QSpinBox(dialog);
  threads->setObjectName(QStringLiteral("Threads"));
  threads->setRange(0, kMaxWorkerThreads);
  // Shown in place of the range's minimum, 0.
  threads->setSpecialValueText(
      QStringLiteral("one per CPU (%1)").arg(WorkerPool::HardwareThreads()));
  threads->setValue(now.threads);
  auto* memory = new QSpinBox(dialog);
  memory->setObjectName(QStringLiteral("TileMemory"));
  memory->setRange(kMinTileMemoryMiB, kMaxTileMemoryMiB);
  memory->setSingleStep(256);
  memory->setSuffix(QStringLiteral(" MiB"));
  // The cap in bytes is cut down to whole MiB (1610612736 gives 1536) and clamped while still 64
  // bits wide, before the cast to int.
  memory->setValue(static_cast<int>(
      std::clamp<int64_t>(now.tileMemoryCap / kMiB, kMinTileMemoryMiB, kMaxTileMemoryMiB)));
  const auto check = [dialog](const char* name, const QString& text, bool on) {
    auto* box = new QCheckBox(text, dialog);
    box->setObjectName(QLatin1String(name));
    box->setChecked(on);
    return box;
  };
  auto* statusLine = check("StatusLine", PopMenuStatusLine->text(), now.options.statusLine);
  auto* navigator = check("Navigator", PopMenuNavigator->text(), now.options.navigator);
  auto* fit = check("FitNewPictures", PopMenuFitNewPictures->text(), now.options.fitNewPictures);
  auto* pointer = check("ZoomAtPointer", PopMenuZoomAtPointer->text(), now.options.zoomAtPointer);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Worker threads:"), threads);
  form->addRow(QStringLiteral("Memory for computed tiles:"), memory);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(form);
  for (QCheckBox* box : {statusLine, navigator, fit, pointer})
    layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The control pointers are captured by value because this function's locals are gone when the
  // handler runs; the controls still exist, as deletion on close is deferred to the event loop.
  connect(dialog, &QDialog::accepted, this, [=, this] {
    Preferences chosen;
    chosen.threads = threads->value();
    chosen.tileMemoryCap = memory->value() * kMiB;
    chosen.options = {statusLine->isChecked(), navigator->isChecked(), fit->isChecked(),
                      pointer->isChecked()};
    Guarded([&] { ApplyPreferences(chosen); });
  });
  dialog->open();
}

// SetOptions goes last because saving also writes threadsSetting_ and TileMemoryCap, which must be
// up to date by then.
void TFormMapScan::ApplyPreferences(const Preferences& preferences) {
  threadsSetting_ = std::clamp(preferences.threads, 0, kMaxWorkerThreads);
  SetWorkerThreads(threadsSetting_);
  SetTileMemoryCap(preferences.tileMemoryCap);
  SetOptions(preferences.options);  // remembers everything
}

// The cap is kept even when no C_SRImagePainter is shown. When one is, the refiner must stop
// before the painter is touched, since a running job uses its tiles; the render pass then plans
// anew what is missing.
void TFormMapScan::SetTileMemoryCap(int64_t bytes) {
  bytes = std::clamp(bytes, kMinTileMemoryMiB * kMiB, kMaxTileMemoryMiB * kMiB);
  if (bytes == TileMemoryCap)
    return;
  TileMemoryCap = bytes;
  if (auto* painter = dynamic_cast<C_SRImagePainter*>(Painter)) {
    StopRefining();
    painter->SetTileMemoryCap(bytes);
    RenderView(false);
  }
}
