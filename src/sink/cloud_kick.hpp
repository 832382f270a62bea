// What the particle kick does for the sinks: the mesh acceleration at the cloud particles of a
// level, summed per sink over all processes, becomes the level's entry of the force of every
// sink without direct force; every cloud particle takes its sink's velocity.
#pragma once

namespace orvane {

// After the kick of level ilevel. The sums are taken in list order on one thread, so that they
// do not depend on the number of threads. Collective when nsink > 0.
void collect_cloud_forces(int ilevel);

}  // namespace orvane
