/*
 * Ends ownership of retired records: the song table is deleted outright, a shared sound loses the
 * one reference its record carried, and the drain loop does this for every waiting record.
 */
#include "core/mixer/retired_object.h"

#include "core/mixer/song_table.h"

namespace mirelon::core {

void free_retired(const RetiredObject& object) noexcept {
  switch (object.kind_) {
    case RetiredKind::SongTable:
      delete static_cast<SongTable*>(object.object_);
      break;
    case RetiredKind::PcmSource:
      // adopt takes back the reference that release gave up, so reset drops exactly that one.
      Ref<PcmSource>::adopt(static_cast<PcmSource*>(object.object_)).reset();
      break;
    case RetiredKind::ClickTrack:
      Ref<ClickTrack>::adopt(static_cast<ClickTrack*>(object.object_)).reset();
      break;
    case RetiredKind::CueClip:
      Ref<CueClip>::adopt(static_cast<CueClip*>(object.object_)).reset();
      break;
  }
}

std::size_t free_retired_objects(RetireQueue& queue) noexcept {
  std::size_t freed = 0;
  RetiredObject object;
  while (queue.try_pop(object)) {
    free_retired(object);
    ++freed;
  }
  return freed;
}

}  // namespace mirelon::core
