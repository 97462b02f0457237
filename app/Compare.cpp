// Before and after: the same view without the dictionary's detail, while Space or the middle
// button is held or while the context menu's item is ticked.
#include "app/FormMapScan.h"

#include "painters/SRImagePainter.h"

#include <QAction>
#include <QLabel>

void TFormMapScan::SetCompare(CompareSource source, bool on) {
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
