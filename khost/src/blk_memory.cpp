// What a disk's block-layer objects take: the disk, its queue, its hardware queue contexts, its
// tag set's bitmaps and the requests made so far.
#include "blk_internal.h"

namespace kh {

int blk_disk_memory(const char* name, BlkDiskMemory* out) {
  const uint32_t dev = name ? name_to_dev_t(name) : 0;
  Gendisk* disk = dev ? get_gendisk(dev) : nullptr;
  if (!disk) return -ENOENT;
  BlkDiskMemory m{};
  m.disk_bytes = sizeof(Gendisk) + sizeof(Gendisk::Impl);
  RequestQueue* q = disk->queue;
  if (q) {
    m.queue_bytes = sizeof(RequestQueue) + sizeof(RequestQueue::Impl) +
                    q->impl->nslots * sizeof(QueueSlot);
    m.hw_queues = static_cast<unsigned int>(q->impl->hw.size());
    m.hctx_bytes = m.hw_queues * (sizeof(HwQueue) + sizeof(HwQueue::Impl) +
                                  sizeof(std::unique_ptr<HwQueue>) +
                                  sizeof(std::unique_ptr<HwQueue::Impl>));
    if (q->mq && q->tag_set) {
      TagSetMemory t{};
      blk_mq_tag_set_memory(q->tag_set, &t);
      m.tags_bytes = t.tags_bytes;
      m.requests_bytes = t.requests_bytes;
      m.requests = t.requests;
      m.depth = q->tag_set->queue_depth * q->tag_set->nr_hw_queues;
    }
  }
  put_disk(disk);
  if (out) *out = m;
  return 0;
}

}  // namespace kh
