/*
 * Checks that the wavelet library rejects bad arguments with the right exception and that a
 * rejected call leaves the fields of its object alone. The first test prepares objects in unusual
 * states, then runs a table of calls and compares the code and text of each exception through
 * EXPECT_WAVELET_ERROR. The second provokes a few errors and reads the object afterwards. Pool
 * keeps what the tests create until they end, which lets a table row create an object inside the
 * call that is expected to throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "signatures/Cwt.h"
#include "signatures/FftConv.h"
#include "signatures/Wavelet1D.h"
#include "signatures/Wavelet2D.h"
#include "signatures/WaveletPacket.h"
#include "tests/signatures/wavelet_model.h"

namespace {

// Objects made for the rows, released at the end of the test.
struct Pool {
  std::vector<sWave*> waves;
  std::vector<sTransform1D*> t1;
  std::vector<sTransform2D*> t2;
  std::vector<sPacketTree*> trees;
  std::vector<sPacketTransform*> packets;
  std::vector<sContinuousTransform*> cwts;
  // Waves are released last because the transforms and trees were created from them. A Pool
  // declared at the top of a test is also destroyed after the locals that follow it.
  ~Pool() {
    for (auto* p : t1) FreeTransform1D(p);
    for (auto* p : t2) FreeTransform2D(p);
    for (auto* p : trees) FreePacketTree(p);
    for (auto* p : packets) FreePacketTransform(p);
    for (auto* p : cwts) FreeContinuousTransform(p);
    for (auto* p : waves) FreeWave(p);
  }
  // emplace_back returns the stored element, so one expression both records and returns the
  // object. The argument is evaluated first: when a Create call throws, nothing is added to the
  // list.
  sWave* Wave(const char* name) { return waves.emplace_back(CreateWave(name)); }
  // The inner Wave call has already stored its wave when CreateTransform1D runs, so a rejected
  // transform leaves no wave without an owner.
  sTransform1D* T1(const char* method, int n, int J) { return t1.emplace_back(CreateTransform1D(Wave("db2"), method, n, J)); }
  sTransform2D* T2(const char* method, int r, int c, int J) { return t2.emplace_back(CreateTransform2D(Wave("db2"), method, r, c, J)); }
  sPacketTransform* Packet(int n, int J) { return packets.emplace_back(CreatePacketTransform(Wave("haar"), n, J)); }
  sContinuousTransform* Cwt(int N, int J) { return cwts.emplace_back(CreateContinuousTransform("morlet", 6, N, 1.0, J)); }
};

TEST(WaveletErrors, EveryRejectedArgumentThrowsItsMessage) {
  Pool pool;
  std::vector<double> x(64, 1.0), out(64 * 8);
  // Three levels on 24 x 24, queried by the band rows: levels 0 and 4 are outside 1 to 3, and A
  // exists only at level 3.
  sTransform2D* t2 = pool.T2("dwt", 24, 24, 3);
  std::vector<double> grid(576, 1.0);
  double* coeffs = Forward2D(t2, grid.data());
  sWave* bior = pool.Wave("db2");
  // The filters stay those of db2; only the name changes, which is enough to reach the MODWT
  // family check of code 4.
  std::strcpy(bior->Name, "bior2.2");
  sWave* uneven = pool.Wave("db2");
  // The length no longer matches that of the low-pass filter, which the rows with code 9 rely on
  // for both dwt and swt.
  uneven->hpdLength = 2;
  sTransform1D* badConv = pool.T1("modwt", 24, 2);
  // Written straight into the field because SetConvMethod refuses unknown names with code 10. This
  // way the functions that read the method later meet a bad value: Convolve answers 10, the two
  // MODWT calls 14.
  std::strcpy(badConv->ConvMethod, "xyz");
  sTransform1D* symDirect = pool.T1("modwt", 24, 2);
  // The setter accepts sym for a 1D modwt object; the refusal, code 12, comes from the direct
  // forward transform.
  SetExtension1D(symDirect, "sym");
  // Level k has 2^k nodes, so with three levels the Y limits in the messages are 1, 3 and 7 for
  // levels 1, 2 and 3.
  sPacketTree* tree = pool.trees.emplace_back(CreatePacketTree(pool.Wave("haar"), 16, 3));
  sPacketTransform* rootOnly = pool.Packet(16, 3);
  std::vector<double> impulse(16, 0.0);
  // A unit impulse has Shannon cost 0, since 1 * log 1 = 0. Splitting it with haar gives two
  // values of size 0.707 and a cost of 0.693, so the root wins and node 1,0 is absent, as the row
  // with code 22 needs.
  impulse[3] = 1.0;
  ForwardPacketTransform(rootOnly, impulse.data());  // the root alone is the basis
  sPacketTransform* negThreshold = pool.Packet(16, 2);
  // The setter takes a negative threshold; the range is checked in the forward transform, which
  // gives code 19.
  SetEntropy(negThreshold, "threshold", -1.0);
  sContinuousTransform* lin = pool.Cwt(32, 5);
  // Linear scales serve the InverseCwt row, which needs powers of 2. The 5 scales fixed at
  // creation serve the SetCustomScales row, which passes 4.
  SetScales(lin, 1.0, 0.5, "lin", 2);
  double scales[4] = {1, 2, 3, 4};
  int32_t rows = 0, cols = 0;
  double buf[8];

  // Each call sits in a lambda so that building the table throws nothing; it runs when the loop
  // below invokes it. The captures are references, so the objects above must outlive the table.
  // Rows that call a Create function without the pool keep no result, because the call is expected
  // to throw before it returns one.
  const struct Row {
    std::function<void()> call;
    int code;
    // Compared whole, including numbers built from the arguments. In the SWT row of 24 x 20 with J
    // = 3, 24 is a multiple of 8 but 20 leaves 4, so one bad side is enough. The NaN rows matter
    // because NaN fails every ordered comparison: a range check written as x <= 0 || x > 20 would
    // let it through.
    std::string text;
  } table[] = {
      {[&] { pool.T2("dwt", 24, 24, 4); }, 1, "Error - The Signal Can only be iterated 3 times using this wavelet. Exiting"},
      {[&] { pool.T2("dwt", 24, 24, 0); }, 2, "Error : J should be >= 1"},
      {[&] { pool.T2("SWT", 24, 20, 3); }, 3, "For SWT data rows and columns must be a multiple of 2^J."},
      {[&] { CreateTransform2D(bior, "MODWT", 24, 24, 1); }, 4,
       "MODWT is only implemented for orthogonal wavelet families - db, sym and coif"},
      {[&] { CreateTransform1D(bior, "modwt", 24, 1); }, 4,
       "MODWT is only implemented for orthogonal wavelet families - db, sym and coif"},
      {[&] { SetExtension2D(t2, "zpd"); }, 5, "Signal extension can be either per or sym"},
      {[&] { SetExtension1D(pool.T1("dwt", 24, 1), "zpd"); }, 5, "Signal extension can be either per or sym"},
      {[&] { SetExtensionTree(tree, "zpd"); }, 5, "Signal extension can be either per or sym"},
      {[&] { SetExtensionPacket(rootOnly, "zpd"); }, 5, "Signal extension can be either per or sym"},
      {[&] { SetExtension2D(pool.T2("MODWT", 24, 24, 1), "sym"); }, 6, "Signal extension can only be per"},
      {[&] { SetExtension2D(pool.T2("swt", 24, 24, 1), "sym"); }, 6, "Signal extension can only be per"},
      {[&] { pool.T1("dwt", 24, 101); }, 7, "The Decomposition Iterations Cannot Exceed 100. Exiting"},
      {[&] { CreatePacketTree(pool.Wave("haar"), 16, 101); }, 7, "The Decomposition Iterations Cannot Exceed 100. Exiting"},
      {[&] { CreatePacketTransform(pool.Wave("haar"), 16, 5); }, 1,
       "Error - The Signal Can only be iterated 4 times using this wavelet. Exiting"},
      {[&] { pool.T1("swt", 20, 3); }, 8, "For SWT the signal length must be a multiple of 2^J."},
      {[&] { Forward1D(pool.t1.emplace_back(CreateTransform1D(uneven, "dwt", 24, 1)), x.data()); }, 9,
       "Decomposition Filters must have the same length."},
      {[&] { ForwardSwt1D(pool.t1.emplace_back(CreateTransform1D(uneven, "swt", 24, 1)), x.data()); }, 9,
       "Decomposition Filters must have the same length."},
      {[&] { SetConvMethod(pool.T1("dwt", 24, 1), "fast"); }, 10, "Convolution Only accepts two methods - direct and fft"},
      {[&] { Convolve(badConv, x.data(), 4, x.data(), 2, out.data()); }, 10,
       "Convolution Only accepts two methods - direct and fft"},
      {[&] { ForwardSwt1D(pool.T1("dwt", 24, 1), x.data()); }, 11, "SWT Only accepts two methods - direct and fft"},
      {[&] { ForwardModwt1D(symDirect, x.data()); }, 12, "MODWT direct method only uses periodic extension per."},
      {[&] { ForwardModwt1D(badConv, x.data()); }, 14, "Error- Available Choices for this method are - direct and fft"},
      {[&] { InverseModwt1D(badConv, out.data()); }, 14, "Error- Available Choices for this method are - direct and fft"},
      {[&] { TreeNodeLength(tree, 0); }, 16, "X co-ordinate must be >= 1 and <= 3"},
      {[&] { PacketNodeLength(rootOnly, 4); }, 16, "X co-ordinate must be >= 1 and <= 3"},
      {[&] { TreeNodeCoeffs(tree, 2, 4, buf, 8); }, 17, "Y co-ordinate must be >= 0 and <= 3"},
      {[&] { TreeNodeCoeffs(tree, 1, -1, buf, 8); }, 17, "Y co-ordinate must be >= 0 and <= 1"},
      {[&] { PacketNodeCoeffs(rootOnly, 4, 0, buf, 8); }, 16, "X co-ordinate must be >= 1 and <= 3"},
      {[&] { PacketNodeCoeffs(rootOnly, 3, 8, buf, 8); }, 17, "Y co-ordinate must be >= 0 and <= 7"},
      {[&] { SetEntropy(rootOnly, "renyi", 1); }, 18, "Entropy should be one of shannon, threshold, norm or logenergy"},
      {[&] { EntropyCost(x.data(), 4, "threshold", -0.5); }, 19, "Threshold value must be >= 0"},
      {[&] { ForwardPacketTransform(negThreshold, x.data()); }, 19, "Threshold value must be >= 0"},
      {[&] { EntropyCost(x.data(), 4, "norm", 0.5); }, 20, "Norm power value must be >= 1"},
      {[&] { EntropyCost(x.data(), 4, "renyi", 1); }, 21, "Entropy must be one of shannon, threshold, norm or energy"},
      {[&] { PacketNodeCoeffs(rootOnly, 1, 0, buf, 8); }, 22,
       "The Node is Not Part Of The Best Basis Tree Use wpt_summary function to list available nodes"},
      {[&] { CreateContinuousTransform("morl", -1, 32, 1, 4); }, 23, "Morlet Wavelet Parameter should be >= 0"},
      {[&] { CreateContinuousTransform("paul", 20.5, 32, 1, 4); }, 24, "Paul Wavelet Parameter should be > 0 and <= 20"},
      {[&] { CreateContinuousTransform("paul", -1, 32, 1, 4); }, 24, "Paul Wavelet Parameter should be > 0 and <= 20"},
      {[&] { CreateContinuousTransform("paul", NAN, 32, 1, 4); }, 24, "Paul Wavelet Parameter should be > 0 and <= 20"},
      {[&] { CreateContinuousTransform("morlet", INFINITY, 32, 1, 4); }, 23, "Morlet Wavelet Parameter should be >= 0"},
      {[&] { CreateContinuousTransform("dog", NAN, 32, 1, 4); }, 25, "DOG Wavelet Parameter should be > 0 and even"},
      {[&] { CreateContinuousTransform("dog", 3, 32, 1, 4); }, 25, "DOG Wavelet Parameter should be > 0 and even"},
      {[&] { CreateContinuousTransform("dgauss", 5.5, 32, 1, 4); }, 25, "DOG Wavelet Parameter should be > 0 and even"},
      {[&] { SetScales(lin, 1, 1, "log", 2); }, 26, "Type accepts only two values : pow and lin"},
      {[&] { SetCustomScales(lin, scales, 4, 1, 1); }, 27, "CWT object is only valid for 5 scales"},
      {[&] { InverseCwt(lin, out.data()); }, 28, "Inverse CWT is only available for power of 2.0 scales"},
      {[&] { GetCoeffs2D(t2, coeffs, 4, "H", &rows, &cols); }, 29,
       "Error : The data is decomposed into 3 levels so the acceptable values of level are between 1 and 3"},
      {[&] { GetCoeffs2D(t2, coeffs, 0, "H", &rows, &cols); }, 29,
       "Error : The data is decomposed into 3 levels so the acceptable values of level are between 1 and 3"},
      {[&] { GetCoeffs2D(t2, coeffs, 2, "A", &rows, &cols); }, 30, "Approximation Coefficients are only available for level 3"},
      {[&] { GetCoeffs2D(t2, coeffs, 1, "h", &rows, &cols); }, 31,
       "Only four types of coefficients are accessible A, H, V and D"},
      {[&] { pool.T1("dwt", 0, 1); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { pool.T2("dwt", 0, 24, 1); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreatePacketTree(pool.Wave("haar"), -4, 1); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateContinuousTransform("morlet", 6, 0, 1, 4); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateContinuousTransform("morlet", 6, 32, 1, 0); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateContinuousTransform("morlet", 6, 32, 0, 4); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateContinuousTransform("morlet", 6, 32, NAN, 4); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateFft(0, 1); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateFftConvolution(5, 0); }, 32, "Invalid signal length, step or number of scales"},
      {[&] { CreateWave("db4"); }, 33, "Filter Not in Database"},
      {[&] { CreateContinuousTransform("morlet", 6, 0x7fffffff, 1, 1); }, 34, "Not enough memory for the transform"},
      {[&] { CreatePacketTransform(pool.Wave("haar"), 0x7fffffff, 30); }, 34, "Not enough memory for the transform"},
      {[&] { CreateContinuousTransform("mexh", 0, 32, 1, 4); }, 37, "Wavelet should be one of morlet, paul or dog"},
  };
  // Errors must be reported through the exception alone, so nothing may reach standard output
  // while the rows run.
  testing::internal::CaptureStdout();
  for (const Row& row : table) EXPECT_WAVELET_ERROR(row.call(), row.code, row.text);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  free(coeffs);
}

TEST(WaveletErrors, RejectedCallsLeaveTheObjectAsItWas) {
  Pool pool;
  sTransform1D* t = pool.T1("dwt", 24, 2);
  // A valid call first, so the rejected one has a known value to preserve.
  SetExtension1D(t, "per");
  EXPECT_ANY_THROW(SetExtension1D(t, "zpd"));
  EXPECT_STREQ(t->Extension, "per");
  EXPECT_ANY_THROW(SetConvMethod(t, "slow"));
  EXPECT_STREQ(t->ConvMethod, "direct");
  sContinuousTransform* c = pool.Cwt(32, 5);
  // Only the type is wrong. The 3.0 would show in s0 if the function stored its arguments before
  // checking the type.
  EXPECT_ANY_THROW(SetScales(c, 3.0, 0.25, "log", 3));
  EXPECT_STREQ(c->ScaleType, "pow");
  EXPECT_EQ(c->s0, 2.0);
  EXPECT_EQ(c->ScalesSet, 0);
  sPacketTransform* p = pool.Packet(16, 2);
  EXPECT_ANY_THROW(SetEntropy(p, "renyi", 2));
  EXPECT_STREQ(p->Entropy, "shannon");
  // Message 12 carries its follow-up line as the details.
  sTransform1D* m = pool.T1("modwt", 24, 2);
  SetExtension1D(m, "sym");
  std::vector<double> x(24, 1.0);
  // Written out by hand because EXPECT_WAVELET_ERROR does not look at Details or Operation.
  try {
    ForwardModwt1D(m, x.data());
    ADD_FAILURE() << "no exception";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(platform::ToUtf8(e.Details), "Use MODWT fft method for symmetric extension sym");
    EXPECT_EQ(platform::ToUtf8(e.Operation), "ForwardModwt1D");
  }
  // Two detail bands and one approximation, each 24 long, make 72.
  EXPECT_EQ(m->OutLength, 24 * 3);  // unchanged from creation
}

}  // namespace
