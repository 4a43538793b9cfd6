// Wavelet packets: the full two-way tree of a 1-D signal, and the best-basis packet transform
// (entropy cost per node, least-cost basis, its coefficients and the inverse). Conventions as
// in Wavelet2D.h. Nodes are (level k, index i), children of (k - 1, i) being (k, 2i), the
// approximation, and (k, 2i + 1), the detail; cost and basis arrays use heap order 2^k - 1 + i.
#pragma once
#include <cstdint>

#include "signatures/Wavelet2D.h"

struct sPacketTree {
  sWave* Wave;  // not owned
  char Method[8];
  int32_t SigLength;
  int32_t OutLength;
  int32_t LenLength;
  int32_t Levels;
  int32_t MaxLevels;
  int32_t Even;
  char Extension[8];
  int32_t NodeCount;  // 2^(J + 1) - 2
  int32_t Lengths[102];
  int32_t Room;
  double* output;       // level J first, ..., level 1 last; nodes by index
  int32_t* NodeOffsets;  // NodeCount starts, level 1 first
};

struct sPacketTransform {
  sWave* Wave;  // not owned
  int32_t SigLength;
  int32_t Levels;
  int32_t MaxLevels;
  int32_t Even;
  int32_t LenLength;
  int32_t OutLength;
  char Extension[8];
  char Entropy[16];
  double EntropyParam;
  int32_t NodeCount;
  int32_t Room;
  double* output;
  double* Costs;           // 2^(J + 1) - 1, heap order
  double* Basis;           // 2^(J + 1) - 1, heap order: 1.0 for a basis node
  int32_t* NodeIndex;      // (level, index) per basis node in output order
  int32_t* NodesPerLevel;  // J + 1
  int32_t* CoefLengths;    // J + 2: [0] = n, [k] = node length of level k
};

sPacketTree* CreatePacketTree(sWave* wave, int32_t n, int32_t J);
sPacketTransform* CreatePacketTransform(sWave* wave, int32_t n, int32_t J);
int32_t SetExtensionTree(sPacketTree* t, const char* ext);
int32_t SetExtensionPacket(sPacketTransform* t, const char* ext);
int32_t SetEntropy(sPacketTransform* t, const char* name, double param);
void ForwardPacketTree(sPacketTree* t, const double* signal);
void ForwardPacketTransform(sPacketTransform* t, const double* signal);
void InversePacketTransform(sPacketTransform* t, double* out);
int32_t TreeNodeLength(sPacketTree* t, int32_t X);
int32_t PacketNodeLength(sPacketTransform* t, int32_t X);
// Copies up to count values (at most the node's length) of node (X, Y).
void TreeNodeCoeffs(sPacketTree* t, int32_t X, int32_t Y, double* out, int32_t count);
void PacketNodeCoeffs(sPacketTransform* t, int32_t X, int32_t Y, double* out, int32_t count);
double EntropyCost(const double* x, int32_t n, const char* name, double param);
void PrintPacketTree(const sPacketTree* t);
void wpt_summary(const sPacketTransform* t);
void FreePacketTree(sPacketTree* t);
void FreePacketTransform(sPacketTransform* t);
