// Before and after: the same view without the dictionary's detail, while Space or the middle
// button is held or while the context menu's item is ticked. A held Space that the keyboard
// repeats is one press, however the repeats arrive.
#include "app/FormMapScan.h"

#include "painters/SRImagePainter.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

void TFormMapScan::SpaceKey(bool down) {
  if (down) {
    // A release just before was the keyboard repeating: nothing changes.
    spaceRelease_->stop();
    SetCompare(CompareSource::Key, true);
  } else if (compareSources_ & (1u << static_cast<unsigned>(CompareSource::Key))) {
    spaceRelease_->start();
  }
}

bool TFormMapScan::SpaceReleasePending() const {
  return spaceRelease_->isActive();
}

void TFormMapScan::SetCompare(CompareSource source, bool on) {
  if (source == CompareSource::Key && !on)
    spaceRelease_->stop();
  const bool before = ShowsPlainInterpolation();
  const unsigned bit = 1u << static_cast<unsigned>(source);
  compareSources_ = on ? compareSources_ | bit : compareSources_ & ~bit;
  if (source == CompareSource::Menu)
    PopMenuCompare->setChecked(on);
  const bool after = ShowsPlainInterpolation();
  if (before == after)
    return;
  PlainNote->setVisible(after);
  // Painters without a dictionary have nothing to leave out: they show what they showed.
  StopRefining();
  if (auto* painter = dynamic_cast<C_SRImagePainter*>(Painter))
    painter->SetPlainInterpolation(after);
  // A full pass: switching back finds the super-resolved tiles computed and completes at once.
  RenderView(false);
}
