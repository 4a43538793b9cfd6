// What every group pool takes, when it is made, from its search and from the checksum settings.
#pragma once

namespace nsScan {

class TGroupPool;

// The pool's equality key, tolerance, metadata extensions and same-content choice from its
// search for its kind (0 any file, 1 image, 2 video, 3 audio); the sampled-checksum shares
// and the kind's extension rules from the open cache, or else from the settings once they are
// loaded. A kind outside 0 to 3 takes no same-content choice and keeps the default rules.
void ReadPoolSettings(TGroupPool& pool);

}  // namespace nsScan
