// t statistics of differences between predicted values and the Tukey and
// Bonferroni critical values: the t table against dense differences of the
// table's own PV and V, the critical tables and their footnotes, the Tukey
// look-up against a bilinear interpolation of the printed table, and the
// Bonferroni search against an F quantile from an incomplete beta written
// here.
#include "results/prediction/prediction_tdiff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "output/tables/output_table_type.hpp"
#include "prediction_table_fixture.hpp"

namespace miv {
namespace {

using test_prediction::random_table;
using test_prediction::Table;

// ---------------------------------------------------------------------------
// Tukey

// The printed table: [level][k point][ddf point].
const double PRINTED[3][14][17] = {
    {
        {6.19044f, 4.17653f, 3.49544f, 3.16338f, 2.96869f, 2.84124f, 2.75152f, 2.68501f, 2.63377f, 2.48988f, 2.42312f, 2.35956f, 2.32893f, 2.31091f, 2.27565f, 2.26413f, 2.2584f},
        {8.44041f, 5.41701f, 4.41493f, 3.93011f, 3.64721f, 3.46268f, 3.33312f, 3.23728f, 3.16357f, 2.95725f, 2.86189f, 2.77136f, 2.72782f, 2.70223f, 2.65223f, 2.63591f, 2.62781f},
        {9.91281f, 6.22798f, 5.0121f, 4.42419f, 4.08123f, 3.85756f, 3.70054f, 3.58439f, 3.49507f, 3.24511f, 3.1296f, 3.01997f, 2.96726f, 2.93628f, 2.87577f, 2.85602f, 2.84622f},
        {10.99119f, 6.83029f, 5.45564f, 4.79054f, 4.4023f, 4.14894f, 3.97099f, 3.8393f, 3.73798f, 3.45426f, 3.32305f, 3.19844f, 3.13851f, 3.10329f, 3.03447f, 3.012f, 3.00085f},
        {11.83174f, 7.30763f, 5.80768f, 5.08135f, 4.65699f, 4.37985f, 4.18505f, 4.04081f, 3.92979f, 3.61856f, 3.47446f, 3.3375f, 3.27158f, 3.23283f, 3.15709f, 3.13235f, 3.12008f},
        {13.08758f, 8.03601f, 6.34641f, 5.52693f, 5.04731f, 4.73359f, 4.51277f, 4.34906f, 4.22292f, 3.86858f, 3.70406f, 3.54739f, 3.47187f, 3.42744f, 3.34052f, 3.31211f, 3.29801f},
        {14.00836f, 8.58094f, 6.75127f, 5.86244f, 5.34148f, 5.00026f, 4.75979f, 4.58133f, 4.44368f, 4.05624f, 3.87588f, 3.70378f, 3.6207f, 3.57177f, 3.47596f, 3.44462f, 3.42906f},
        {14.73129f, 9.01352f, 7.07412f, 6.13045f, 5.57673f, 5.21364f, 4.9575f, 4.76722f, 4.62034f, 4.20619f, 4.01292f, 3.82815f, 3.73881f, 3.68616f, 3.58295f, 3.54916f, 3.53238f},
        {15.58573f, 9.52796f, 7.45992f, 6.4513f, 5.85872f, 5.46962f, 5.19479f, 4.99039f, 4.83244f, 4.38607f, 4.1771f, 3.97679f, 3.87973f, 3.82245f, 3.71002f, 3.67317f, 3.65486f},
        {16.6456f, 10.16829f, 7.94259f, 6.85378f, 6.21304f, 5.79163f, 5.49352f, 5.27149f, 5.09968f, 4.61269f, 4.3837f, 4.16339f, 4.05629f, 3.99297f, 3.86842f, 3.82752f, 3.80719f},
        {17.83326f, 10.88836f, 8.48652f, 7.30933f, 6.61482f, 6.15733f, 5.83317f, 5.59135f, 5.40396f, 4.87094f, 4.619f, 4.37545f, 4.25656f, 4.18609f, 4.04706f, 4.00129f, 3.97851f},
        {19.03634f, 11.62391f, 9.03922f, 7.77553f, 7.02646f, 6.5327f, 6.18229f, 5.92046f, 5.71727f, 5.13736f, 4.86175f, 4.59394f, 4.46255f, 4.38445f, 4.2298f, 4.17871f, 4.15326f},
        {20.06536f, 12.26133f, 9.51246f, 8.17826f, 7.38207f, 6.8577f, 6.48491f, 6.20601f, 5.98935f, 5.36925f, 5.07317f, 4.78413f, 4.64168f, 4.55675f, 4.38797f, 4.33202f, 4.30411f},
        {21.02986f, 12.86728f, 9.95611f, 8.55891f, 7.71805f, 7.16555f, 6.77177f, 6.47689f, 6.24766f, 5.58993f, 5.27456f, 4.96532f, 4.81223f, 4.72068f, 4.53803f, 4.47726f, 4.44689f},
    },
    {
        {13.70385f, 7.45332f, 5.59796f, 4.77334f, 4.31682f, 4.02934f, 3.83252f, 3.68966f, 3.58141f, 3.28604f, 3.1534f, 3.0298f, 2.97117f, 2.93696f, 2.87065f, 2.84915f, 2.83851f},
        {18.76474f, 9.55141f, 6.93913f, 5.79507f, 5.16638f, 4.77269f, 4.50434f, 4.31024f, 4.16357f, 3.76548f, 3.58787f, 3.42313f, 3.34527f, 3.29994f, 3.21225f, 3.18389f, 3.16986f},
        {22.24659f, 10.92556f, 7.8208f, 6.46324f, 5.71866f, 5.25312f, 4.93617f, 4.70714f, 4.53421f, 4.0656f, 3.85697f, 3.66378f, 3.57261f, 3.51956f, 3.41708f, 3.38396f, 3.36759f},
        {24.82043f, 11.94056f, 8.47994f, 6.96249f, 6.1308f, 5.61098f, 5.25715f, 5.00152f, 4.80854f, 4.2858f, 4.05322f, 3.83797f, 3.73645f, 3.67741f, 3.5634f, 3.52658f, 3.50838f},
        {26.82268f, 12.73908f, 9.0054f, 7.36073f, 6.45961f, 5.89635f, 5.51291f, 5.23585f, 5.02668f, 4.45999f, 4.20783f, 3.9745f, 3.86447f, 3.8005f, 3.67699f, 3.6371f, 3.6174f},
        {29.8052f, 13.94529f, 9.81268f, 7.97373f, 6.96638f, 6.33628f, 5.9071f, 5.59682f, 5.36246f, 4.72699f, 4.44394f, 4.1819f, 4.05831f, 3.98645f, 3.84774f, 3.80296f, 3.78084f},
        {31.98628f, 14.8384f, 10.42072f, 8.4373f, 7.35037f, 6.66992f, 6.20615f, 5.87067f, 5.61713f, 4.92888f, 4.6219f, 4.33745f, 4.20323f, 4.12516f, 3.97447f, 3.92581f, 3.90178f},
        {33.69349f, 15.543f, 10.90524f, 8.80884f, 7.65858f, 6.93799f, 6.44659f, 6.09091f, 5.82196f, 5.09107f, 4.76459f, 4.46176f, 4.31877f, 4.23558f, 4.07495f, 4.02308f, 3.99746f},
        {35.70171f, 16.37762f, 11.48216f, 9.25521f, 8.02919f, 7.26075f, 6.73636f, 6.35648f, 6.06902f, 5.28663f, 4.9364f, 4.61103f, 4.45722f, 4.36769f, 4.19473f, 4.13887f, 4.11127f},
        {38.17404f, 17.41335f, 12.19751f, 9.8182f, 8.49632f, 7.66841f, 7.10287f, 6.69266f, 6.38196f, 5.53447f, 5.15391f, 4.79947f, 4.6316f, 4.5338f, 4.34468f, 4.28357f, 4.25337f},
        {40.92035f, 18.57323f, 12.98983f, 10.46105f, 9.02713f, 8.13343f, 7.52172f, 7.07725f, 6.74029f, 5.81879f, 5.40331f, 5.01503f, 4.83061f, 4.723f, 4.51464f, 4.44723f, 4.41391f},
        {43.68366f, 19.74772f, 13.7744f, 11.12723f, 9.57081f, 8.61307f, 7.95437f, 7.47488f, 7.11128f, 6.11406f, 5.66241f, 5.23862f, 5.03662f, 4.91853f, 4.68939f, 4.61514f, 4.57843f},
        {46.03876f, 20.7526f, 14.42726f, 11.71121f, 10.03907f, 9.03056f, 8.33092f, 7.82114f, 7.43492f, 6.37255f, 5.88948f, 5.43447f, 5.21682f, 5.08932f, 4.84136f, 4.76087f, 4.72105f},
        {48.24262f, 21.69509f, 15.02406f, 12.27192f, 10.47933f, 9.42836f, 8.6888f, 8.15041f, 7.74339f, 6.61973f, 6.10692f, 5.62206f, 5.38928f, 5.2526f, 4.98613f, 4.89945f, 4.85654f},
    },
    {
        {28.64831f, 16.2975f, 10.32042f, 7.97565f, 6.78823f, 6.08176f, 5.61741f, 5.29065f, 5.04897f, 4.41661f, 4.14603f, 3.90164f, 3.7884f, 3.72314f, 3.59834f, 3.55837f, 3.53868f},
        {33.78754f, 21.40018f, 12.66313f, 9.55719f, 7.99601f, 7.07365f, 6.47118f, 6.04931f, 5.73852f, 4.93133f, 4.58915f, 4.28218f, 4.1407f, 4.05941f, 3.9045f, 3.85505f, 3.83072f},
        {36.80887f, 24.86398f, 14.18148f, 10.60264f, 8.79069f, 7.7234f, 7.02803f, 6.542f, 6.18451f, 5.25881f, 4.86799f, 4.51847f, 4.35783f, 4.26567f, 4.09037f, 4.03451f, 4.00704f},
        {38.93916f, 27.37837f, 15.28745f, 11.39024f, 9.38743f, 8.2109f, 7.44531f, 6.91062f, 6.51761f, 5.50142f, 5.07327f, 4.69104f, 4.51565f, 4.41512f, 4.22415f, 4.16336f, 4.13348f},
        {40.57656f, 29.31973f, 16.14325f, 12.02378f, 9.86531f, 8.60154f, 7.77963f, 7.20577f, 6.78412f, 5.69463f, 5.23609f, 4.82717f, 4.63971f, 4.53234f, 4.32854f, 4.26373f, 4.23189f},
        {43.01144f, 32.20215f, 17.40369f, 13.01199f, 10.60371f, 9.20661f, 8.2978f, 7.66316f, 7.19698f, 5.99289f, 5.4865f, 5.03534f, 4.82876f, 4.71053f, 4.48637f, 4.41516f, 4.3802f},
        {44.7978f, 34.30805f, 18.30633f, 13.7735f, 11.16344f, 9.66762f, 8.69308f, 8.01215f, 7.51203f, 6.22003f, 5.6766f, 5.19255f, 4.97101f, 4.84428f, 4.60416f, 4.52794f, 4.49053f},
        {46.20196f, 35.95663f, 18.99811f, 14.39469f, 11.61182f, 10.03933f, 9.01219f, 8.29395f, 7.76655f, 6.40345f, 5.82983f, 5.31882f, 5.08498f, 4.95124f, 4.69795f, 4.6176f, 4.57817f},
        {47.86166f, 37.89681f, 19.79496f, 15.15498f, 12.14862f, 10.48851f, 9.39824f, 8.63492f, 8.07476f, 6.62568f, 6.01525f, 5.47117f, 5.22217f, 5.07977f, 4.8102f, 4.72473f, 4.6828f},
        {49.91819f, 40.28743f, 20.75576f, 16.13457f, 12.81914f, 11.0588f, 9.88885f, 9.06808f, 8.46692f, 6.90893f, 6.25139f, 5.66462f, 5.39592f, 5.24224f, 4.95138f, 4.8592f, 4.814f},
        {52.22121f, 42.94628f, 21.80948f, 17.27327f, 13.56914f, 11.71418f, 10.45263f, 9.56501f, 8.91819f, 7.23596f, 6.52401f, 5.88738f, 5.59546f, 5.42842f, 5.11224f, 5.01208f, 4.96297f},
        {54.55925f, 45.62562f, 22.86865f, 18.45977f, 14.32045f, 12.39658f, 11.03844f, 10.07931f, 9.38777f, 7.57776f, 6.8092f, 6.12006f, 5.80339f, 5.62203f, 5.27856f, 5.16974f, 5.1164f},
        {56.56872f, 47.91256f, 23.7759f, 19.49154f, 14.95237f, 12.99593f, 11.55115f, 10.52656f, 9.79943f, 7.87868f, 7.06069f, 6.32517f, 5.98637f, 5.79213f, 5.42391f, 5.30722f, 5.25002f},
        {58.46317f, 48.0f, 24.62984f, 20.46655f, 15.53436f, 13.57071f, 12.04111f, 10.95049f, 10.19368f, 8.16785f, 7.30278f, 6.52272f, 6.16244f, 5.95558f, 5.56297f, 5.43848f, 5.37745f},
    },
};
// The k points of the printed table. KS[a] labels the second index of PRINTED, so both must keep
// the same 14 entries in the same ascending order; the interval search in the interpolation test
// relies on that order.
const double KS[14] = {2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 28, 40, 55, 75};
// The ddf points, DS[b] labelling the last index of PRINTED. The steps are uneven (1 up to 10,
// then 5, 10, 50), so an interpolation weight has to be divided by the width of its own interval.
const double DS[17] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50, 100, 150, 200};

// Hand-picked values come first, one for each way of reading the table, then every grid point. The
// sweep uses exact equality after a pass through float, so a look-up on a grid point must return
// the tabulated value with no rounding from the interpolation.
TEST(TukeyCriticalValue, ValuesOfThePrintedTable) {
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(1, 4, 10.0), 3.49507, 1e-6);
  // Both arguments fall halfway between points: k = 7 between 6 and 8, ddf = 12.5 between 10 and
  // 15. The result is the mean of four entries, (3.92979 + 3.61856 + 4.22292 + 3.86858) / 4 =
  // 3.90996.
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(1, 7, 12.5), 3.90996, 1e-5);
  // k = 75 is the last k point and ddf = 250 lies beyond the last ddf point, so the entry for 200
  // is held, not extrapolated.
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(3, 75, 250.0), 5.37745, 1e-6);
  // Below the first ddf point the first interval is extended in a straight line: 6.19044 +
  // (6.19044 - 4.17653) = 8.20435.
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(1, 2, 1.0), 8.20435, 1e-5);
  for (int l = 0; l < 3; ++l)
    for (int a = 0; a < 14; ++a)
      for (int b = 0; b < 17; ++b)
        EXPECT_EQ(TUKEY_CRITICAL_VALUE(l + 1, static_cast<i8>(KS[a]), DS[b]),
                  static_cast<wp>(static_cast<float>(PRINTED[l][a][b])))
            << l << " " << KS[a] << " " << DS[b];
}

// Recomputes the interpolation independently from PRINTED. The steps of 3 in k and 2.7 in ddf mix
// grid points with interior points and reach intervals of differing width.
TEST(TukeyCriticalValue, BilinearInterpolationInsideTheGrid) {
  for (int l = 0; l < 3; ++l)
    for (i8 k = 2; k <= 74; k += 3)
      for (wp ddf = 2.0; ddf < 200.0; ddf += 2.7) {
        // a and b become the last grid points not above k and ddf. Because k stays below 75 and
        // ddf below 200, a ends at 12 or less and b at 15 or less, so the a + 1 and b + 1 entries
        // below exist.
        int a = 0, b = 0;
        while (a + 1 < 14 && KS[a + 1] <= static_cast<wp>(k)) ++a;
        while (b + 1 < 17 && DS[b + 1] <= ddf) ++b;
        // The fraction of the way through the k interval, 0 on a grid point. For k = 11, a = 6 and
        // the interval is 10 to 12, so fk = 0.5.
        const wp fk = (static_cast<wp>(k) - KS[a]) / (KS[a + 1] - KS[a]);
        // The same for ddf: the second value, 4.7, lies in the interval from 4 to 5 with b = 2 and
        // fd = 0.7.
        const wp fd = (ddf - DS[b]) / (DS[b + 1] - DS[b]);
        const auto T = [l](int i, int j) { return PRINTED[l][i][j]; };
        // Interpolates along ddf at the two neighbouring k points; the check below then blends a0
        // and a1 along k. Taking the directions in the other order would give the same value up to
        // rounding.
        const wp a0 = T(a, b) + fd * (T(a, b + 1) - T(a, b)), a1 = T(a + 1, b) + fd * (T(a + 1, b + 1) - T(a + 1, b));
        EXPECT_NEAR(TUKEY_CRITICAL_VALUE(l + 1, k, ddf), a0 + fk * (a1 - a0), 1e-5) << l << " " << k << " " << ddf;
      }
  // Beyond the last k point the last column of points is read along ddf;
  // beyond the last ddf point the last row along k.
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(2, 90, 12.5), 0.5 * (PRINTED[1][13][8] + PRINTED[1][13][9]), 1e-5);
  // k is still interpolated when ddf is off the end: 7 is midway between the points 6 and 8
  // (indices 4 and 5), both read in the column for ddf = 200.
  EXPECT_NEAR(TUKEY_CRITICAL_VALUE(2, 7, 500.0), 0.5 * (PRINTED[1][4][16] + PRINTED[1][5][16]), 1e-5);
}

// ---------------------------------------------------------------------------
// Bonferroni

// Regularised incomplete beta I_x(a, b) by its continued fraction.
wp incomplete_beta(wp x, wp a, wp b) {
  // The two ends are answered directly because the logarithms below are infinite there. a and b
  // must be positive.
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // Uses the symmetry I_x(a, b) = 1 - I_{1-x}(b, a) to stay on the side where the fraction
  // converges quickly. The recursion is at most one deep: if x is above (a + 1) / (a + b + 2),
  // then 1 - x is below (b + 1) / (a + b + 2), the limit for the swapped arguments.
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incomplete_beta(1.0 - x, b, a);
  // The factor x^a (1 - x)^b / (a B(a, b)), put together from logarithms so that large gamma
  // values or tiny powers do not overflow or underflow before they cancel.
  const wp front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                            b * std::log1p(-x)) / a;
  // Lentz's method: f is the value of the fraction so far, while c and d carry the ratios of
  // successive numerators and denominators. f starts at 1 to give the product something nonzero to
  // grow from; that 1 is taken off again at the end.
  wp f = 1.0, c = 1.0, d = 0.0;
  for (int i = 0; i <= 400; ++i) {
    // Terms after the first come in pairs sharing a formula index: i = 1 is the odd term with m =
    // 0, i = 2 the even term with m = 1, i = 3 the odd term with m = 1.
    const int m = i / 2;
    wp num;
    if (i == 0) num = 1.0;
    else if (i % 2 == 0) num = m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
    else num = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
    d = 1.0 + num * d;
    // A denominator that vanishes is replaced by a tiny number so the reciprocal stays finite; the
    // next terms cancel its effect. c gets the same treatment below.
    d = std::abs(d) < 1e-300 ? 1e-300 : d;
    d = 1.0 / d;
    c = 1.0 + num / c;
    c = std::abs(c) < 1e-300 ? 1e-300 : c;
    f *= c * d;
    // Stops once a further term no longer changes f noticeably; otherwise the loop bound ends it
    // after 401 terms.
    if (std::abs(1.0 - c * d) < 1e-16) break;
  }
  // Removes the starting 1. For a = b = 1 and x = 0.25 the factor is 0.25 * 0.75 = 0.1875 and f -
  // 1 is 1 / 0.75, giving 0.25, as it must since I_x(1, 1) = x.
  return front * (f - 1.0);
}

// The F(1, nu) quantile with upper tail q, by bisection on log F of the
// upper tail I_{nu/(nu+F)}(nu/2, 1/2).
wp f_quantile_upper(wp q, wp nu) {
  // The search runs on log F because the quantiles span many orders of magnitude, from a few units
  // to about 1e14 at 1 df. The quantile must lie between 1e-6 and 1e30; one outside would converge
  // silently to the nearer end.
  wp lo = std::log(1e-6), hi = std::log(1e30);
  for (int i = 0; i < 300; ++i) {
    // The upper tail falls as F grows, so a tail still above q means F is too small and the lower
    // end moves up to mid; otherwise the upper end comes down.
    const wp mid = 0.5 * (lo + hi), F = std::exp(mid);
    (incomplete_beta(nu / (nu + F), 0.5 * nu, 0.5) > q ? lo : hi) = mid;
  }
  return std::exp(0.5 * (lo + hi));
}

TEST(BonferroniCriticalValue, SquareIsTheFQuantileOfTheComparisonCount) {
  // Four means, 10 df: t at 1 - 0.05/12 two-sided.
  EXPECT_NEAR(BONFERRONI_CRITICAL_VALUE(1, 4, 10.0), 3.276841, 1e-3);
  // The bracket is kept: two means and 100 df give the t quantile 1.984.
  EXPECT_NEAR(BONFERRONI_CRITICAL_VALUE(1, 2, 100.0), 1.98397, 2e-3);
  // The levels are float constants widened to wp, so they differ from the decimal 0.05, 0.01 and
  // 0.001 by a few parts in 1e8. The expected quantile is computed from these widened values.
  const wp alphas[3] = {static_cast<wp>(0.05f), static_cast<wp>(0.01f), static_cast<wp>(0.001f)};
  for (i8 level = 1; level <= 3; ++level)
    for (i8 k : {1, 2, 3, 5, 10, 30, 75, 100, 200})
      for (wp ddf : {1.0, 1.5, 2.0, 3.0, 5.0, 10.0, 30.0, 100.0, 1000.0}) {
        // The number of pairs among k means: 6 for k = 4, 19900 for k = 200. For k = 1 the formula
        // would give 0 and the division below would fail, so one comparison is assumed.
        const i8 m = k < 2 ? 1 : k * (k - 1) / 2;
        // The whole level divided by m goes in the upper tail, without halving, because the upper
        // tail of F(1, nu) already holds both tails of t. For k = 4 at 5 percent q is the F point
        // for 0.05 / 6, which is 0.05 / 12 on each side of t.
        const wp q = f_quantile_upper(alphas[level - 1] / static_cast<wp>(m), ddf);
        // Starts at an impossible count, so the check for at least 1 below also shows that the
        // search reported its steps.
        i8 steps = -1;
        const wp b = BONFERRONI_CRITICAL_VALUE(level, k, ddf, &steps);
        // 0.005 on the F scale; far in the tail (F up to 1e14 at 1 df) the
        // probability itself resolves F only to a relative 1e-8 or so.
        EXPECT_NEAR(b * b, q, 0.005 + 1e-5 * q) << level << " " << k << " " << ddf;
        EXPECT_LE(steps, 100) << level << " " << k << " " << ddf;
        EXPECT_GE(steps, 1);
      }
}

// ---------------------------------------------------------------------------
// L_TDIFF

// The split-plot strata: terms A (DenDF 9, whole plots) and B (DenDF 18);
// row 3 = f + 1 holds the whole-plot stratum (df 9, variance 8.5) in
// columns 1 and 2 and the residual stratum (df 18, variance 4) in columns 3
// and 4.
struct Strata {
  // f is the number of term rows at the top of G, which puts the strata in row f + 1 = 3. Changing
  // f means moving the stratum entries with it.
  i8 f = 2, e = 4;
  fmatrix<wp> G = fmatrix<wp>(std::vector<wp>(16, 0.0), 4, 4);
  Strata() {
    // Column 4 of a term's row holds its denominator degrees of freedom; the critical value test
    // expects these two numbers back in the first table, picked by term position.
    G(1, 4) = 9.0;
    G(2, 4) = 18.0;
    G(3, 1) = 9.0;
    G(3, 2) = 8.5;
    // This entry also acts as the default degrees of freedom. The critical value test overwrites
    // it, and with 0 there the second critical table is not produced.
    G(3, 3) = 18.0;
    G(3, 4) = 4.0;
    G(4, 1) = 40.0;
    G(4, 2) = 77.0;
  }
};

// Everything one L_TDIFF call reads or writes, with defaults for a 3 x 3 layout of factors A and
// B. The table pointers handed to the tests point into store, so they are used only while the run
// object lives. Tests adjust the fields first and then call run.
struct TdiffRun {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  // Filled with -5, a value no stratum here has, so entries that L_TDIFF sets can be told from
  // untouched ones.
  std::vector<wp> sed = std::vector<wp>(18, -5.0);
  std::vector<std::string> names = {"A               ", "B               "};
  std::vector<i8> neword = {1, 2}, flevel = {3, 3}, nlev = {1, 1};
  Strata s;
  // The positions of the terms for the two factors. Zero in both is the case without critical
  // values, where the t table carries two explanatory footnotes instead.
  wp pos[2] = {0.0, 0.0};
  i8 np = 0;
  TdiffRun() { EHT_INITIALISE(eh); }

  void run(Table& t, i8 K, i8 L, bool omit) {
    // Tests change code and V after random_table has packed them, so the packed variances and row
    // starts are rebuilt here; without this the call would see the old values.
    t.pack();
    i8 n = 0;
    // Counts the cells that enter the table. With omit set, only codes above 0 count, which leaves
    // out both -1 and 0; without it every cell of the table counts, and the earlier cells never
    // do.
    for (i8 i = 1; i <= K * L; ++i) n += !omit || t.code[static_cast<std::size_t>(t.off + i - 1)] > 0 ? 1 : 0;
    // The size of a packed triangle with its diagonal: 6 cells need 21 values, 4 cells need 10.
    np = n * (n + 1) / 2;
    // The value .n = 3 reappears as the suffix _3 in the table names the tests look up.
    L_TDIFF(eh, {.store = store, .np = np, .u = t.off, .PV_CELLS = t.cells, .K = K, .L = L, .PV = t.pv, .VPV = t.vpv,
                 .omit = omit, .classify_term_pos = pos, .n = 3, .value_format = "g14.6", .SED_SUMMARY = sed,
                 .e = s.e, .f = s.f, .FACTOR_NAMES = names, .NEWORD = neword, .FLEVEL = flevel, .NLEV = nlev,
                 .TERM_STRATUM_TABLE = s.G});
  }
  // Gives nullptr for a name that was not stored; the tests use that to check that a critical
  // table is absent.
  const OUTPUT_TABLE* table(const char* name) const { return store.table(OTST_FIND_TABLE(store, name)); }
  static std::vector<std::string> notes(const OUTPUT_TABLE* t) {
    std::vector<std::string> out;
    for (i8 i = 0; t != nullptr && i < t->nfootnotes; ++i) out.push_back(*(*t->footnotes)[static_cast<std::size_t>(i)].txt);
    return out;
  }
};

// The packed t table the test expects from the dense PV and V.
std::vector<wp> dense_tdiff(Table& t, bool omit) {
  // Each included cell contributes its predicted value, then its t values against the included
  // cells before it. Three cells give pv1, pv2, t(2,1), pv3, t(3,1), t(3,2).
  std::vector<wp> out;
  std::vector<i8> inc;
  for (i8 i = 1; i <= t.A * t.B; ++i) {
    const i8 ci = t.off + i;
    if (omit && t.code[static_cast<std::size_t>(ci - 1)] <= 0) continue;
    out.push_back(t.pv[static_cast<std::size_t>(ci - 1)]);
    for (i8 j : inc) {
      const i8 cj = t.off + j;
      // The variance of the difference, var(i) + var(j) - 2 cov(i, j). A t value is computed only
      // if this exceeds 1e-10 and the earlier cell has positive variance; otherwise the entry is
      // 0, which avoids dividing by a vanishing standard error.
      const wp d = std::abs(t.v(ci, ci) + t.v(cj, cj) - 2.0 * t.v(ci, cj));
      out.push_back(t.v(cj, cj) > 0.0 && d > 1e-10
                        ? (t.pv[static_cast<std::size_t>(ci - 1)] - t.pv[static_cast<std::size_t>(cj - 1)]) / std::sqrt(d)
                        : 0.0);
    }
    // Added after its own row is written, so a cell is never compared with itself. Omitted cells
    // do not get here and leave no gap in the packed order.
    inc.push_back(i);
  }
  return out;
}

TEST(LTdiff, TStatisticsAgainstTheDenseDifferences) {
  struct Case {
    const char* what;
    i8 off, K, L;
    bool omit;
    std::vector<i8> dropped;  // table cells given code -1
    std::vector<i8> empty;    // table cells given code 0
  };
  // The cases vary the offset, the shape and the omission flag. With cells 2 and 5 of six
  // non-estimable, the flag set leaves 4 cells and 10 values, while the flag clear keeps all 21.
  // The nonzero offsets check that earlier cells are skipped in PV and the variances.
  const Case cases[] = {
      {"2 x 3 table", 0, 3, 2, true, {}, {}},
      {"second statement", 4, 3, 2, false, {}, {}},
      {"omission flag, two non-estimable", 4, 3, 2, true, {2}, {5}},
      {"flag clear keeps them", 4, 3, 2, false, {2}, {5}},
      {"one included cell", 0, 3, 1, true, {1, 2}, {}},
      {"one-way table", 2, 1, 5, true, {}, {}},
  };
  for (const Case& c : cases) {
    Table t = random_table(c.off, c.K, c.L, 7u);
    // A code of -1 keeps the cell's covariances, so with the flag clear its t values still come
    // from the full V.
    for (i8 i : c.dropped) t.code[static_cast<std::size_t>(c.off + i - 1)] = -1;
    for (i8 i : c.empty) {
      const i8 ci = c.off + i;
      // Packing stores just the variance of a code-0 cell, so its covariances in the dense V are
      // set to zero too; otherwise the expected values would use numbers the packed form does not
      // carry.
      t.code[static_cast<std::size_t>(ci - 1)] = 0;
      for (i8 k = 1; k <= t.T(); ++k)
        if (k != ci) t.v(k, ci) = t.v(ci, k) = 0.0;
    }
    TdiffRun r;
    r.run(t, c.K, c.L, c.omit);
    ASSERT_FALSE(r.eh.terminate) << c.what;
    const std::vector<wp> want = dense_tdiff(t, c.omit);
    const OUTPUT_TABLE* tt = r.table("TABLE_PREDICT_TDIFF_3");
    ASSERT_NE(tt, nullptr) << c.what;
    EXPECT_EQ(tt->type, ott_type_packed_sym_mtx);
    ASSERT_EQ(tt->nrows, static_cast<i8>(want.size())) << c.what;
    ASSERT_EQ(r.np, static_cast<i8>(want.size())) << c.what;
    for (i8 i = 1; i <= tt->nrows; ++i)
      EXPECT_NEAR(tt->real_col(1, i), want[static_cast<std::size_t>(i - 1)], 1e-12 * (1.0 + std::abs(want[static_cast<std::size_t>(i - 1)])))
          << c.what << " " << i;
    EXPECT_EQ(*(*tt->titles)[0].txt, "Predicted values with t statistics");
    // No term positions: no critical values, the two footnotes.
    EXPECT_EQ(TdiffRun::notes(tt),
              (std::vector<std::string>{"critical values for testing these values are not available because",
                                        "degrees of freedom are not available and/or the table is too complex"}));
    // The explanation is one sentence split over two footnotes, and the second is marked as
    // continuing the first.
    EXPECT_EQ((*tt->footnotes)[1].type, tft_continuation);
    EXPECT_EQ(r.table("TABLE_PREDICT_TDIFF_CRITICAL1_3"), nullptr);
    if (std::string(c.what) == "one included cell") EXPECT_EQ(tt->nrows, 1);
  }
}

TEST(LTdiff, PairsWithoutVarianceGiveZero) {
  // Four cells, all with code 1, so what makes a t value zero here is the variances and not the
  // codes.
  Table t = random_table(0, 2, 2, 3u);
  // Cells 1 and 2 equal in distribution (no variance of their difference);
  // cell 3 of zero variance: every t against it is 0.
  for (i8 k = 1; k <= 4; ++k) t.v(k, 2) = t.v(2, k) = t.v(k, 1);
  // With both variances and the covariance equal to v(1, 1), the variance of the difference is v +
  // v - 2v = 0, under the 1e-10 limit. The loop above gives cell 2 the same covariances as cell 1
  // with the other cells.
  t.v(2, 2) = t.v(1, 1);
  t.v(2, 1) = t.v(1, 2) = t.v(1, 1);
  t.v(3, 3) = 0.0;
  TdiffRun r;
  r.run(t, 2, 2, false);
  const OUTPUT_TABLE* tt = r.table("TABLE_PREDICT_TDIFF_3");
  ASSERT_NE(tt, nullptr);
  ASSERT_EQ(tt->nrows, 10);
  // Row i of the packed table starts at entry i(i - 1)/2 + 1 with the predicted value. Row 2
  // starts at 2, so t(2, 1) is entry 3; row 4 starts at 7, so t(4, 1) is entry 8 and t(4, 3) entry
  // 10.
  EXPECT_EQ(tt->real_col(1, 3), 0.0);   // t(2, 1)
  EXPECT_EQ(tt->real_col(1, 10), 0.0);  // t(4, 3)
  EXPECT_NE(tt->real_col(1, 8), 0.0);   // t(4, 1)
}

// Satterthwaite's degrees of freedom of a difference of two cells at
// different levels of both factors, from the whole-plot stratum (variance
// s1, d1 df) and the residual one (s2, d2) with m2 = 3 levels of B.
wp satterthwaite(wp s1, wp d1, wp s2, wp d2, wp m2) {
  // The variance combination is s1 + (m2 - 1) s2. With 8.5 on 9 df, 4 on 18 df and m2 = 3, w = 8
  // and the result is 16.5^2 / (64 / 18 + 72.25 / 9), about 23.5.
  const wp w = (m2 - 1.0) * s2;
  return (s1 + w) * (s1 + w) / (w * w / d2 + s1 * s1 / d1);
}

TEST(LTdiff, CriticalValueTables) {
  const wp nu = satterthwaite(8.5, 9.0, 4.0, 18.0, 3.0);
  struct Case {
    const char* what;
    wp p1, p2;
    i8 nlev1;
    wp default_df;
    std::vector<std::string> factors;  // FACTOR column, rows in threes
    std::vector<wp> ddf;
    bool second;
    std::string note;  // first footnote of the second table
  };
  const std::string A = "A               ", B = "B               ";
  // Swapping the positions swaps the row blocks of the first table but not the footnote about A. A
  // second position of 0 or a zero default df removes the second table, and NLEV 0 removes A's
  // rows from the first.
  const Case cases[] = {
      {"A then B", 1.0, 2.0, 1, 18.0, {A, B}, {9.0, 18.0}, true,
       "18.0 denominator degrees of freedom for contrasts with same A"},
      {"B then A", 2.0, 1.0, 1, 18.0, {B, A}, {18.0, 9.0}, true,
       "18.0 denominator degrees of freedom for contrasts with same A"},
      {"first position only", 1.0, 0.0, 1, 18.0, {A}, {9.0}, false, ""},
      {"NLEV 0 of A", 1.0, 2.0, 0, 18.0, {B}, {18.0}, true, ""},
      {"no default df", 1.0, 2.0, 1, 0.0, {A, B}, {9.0, 18.0}, false, ""},
  };
  for (const Case& c : cases) {
    Table t = random_table(0, 3, 3, 11u);
    TdiffRun r;
    r.pos[0] = c.p1;
    r.pos[1] = c.p2;
    r.nlev[0] = c.nlev1;
    // Replaces the residual degrees of freedom before the call. The rows of the first table are
    // unaffected, since their df come from column 4 of the term rows.
    r.s.G(3, 3) = c.default_df;
    r.run(t, 3, 3, true);
    ASSERT_FALSE(r.eh.terminate) << c.what;
    // Once critical values can be given, the t table no longer carries the footnotes explaining
    // their absence.
    EXPECT_TRUE(TdiffRun::notes(r.table("TABLE_PREDICT_TDIFF_3")).empty()) << c.what;
    const OUTPUT_TABLE* c1 = r.table("TABLE_PREDICT_TDIFF_CRITICAL1_3");
    ASSERT_NE(c1, nullptr) << c.what;
    ASSERT_EQ(c1->nrows, 3 * static_cast<i8>(c.factors.size())) << c.what;
    for (i8 row = 1; row <= c1->nrows; ++row) {
      // Rows come in blocks of three levels per factor: row 5 has f = 1 and level 2, the second
      // factor at 1 percent.
      const std::size_t f = static_cast<std::size_t>((row - 1) / 3);
      const i8 level = (row - 1) % 3 + 1;
      EXPECT_EQ((*c1->string_col)[0].text(row), c.factors[f]) << c.what << " " << row;
      EXPECT_EQ(c1->real_col(1, row), c.ddf[f]) << c.what;
      const wp percent[3] = {5.0, 1.0, 0.1};
      EXPECT_EQ(c1->real_col(2, row), percent[level - 1]);
      // The number of means is the table's 9 cells.
      EXPECT_EQ(c1->real_col(3, row), TUKEY_CRITICAL_VALUE(level, 9, c.ddf[f])) << c.what;
      // Compared exactly, since the same functions are called with the same arguments; whether
      // those functions are right is covered by the tests above.
      EXPECT_EQ(c1->real_col(4, row), BONFERRONI_CRITICAL_VALUE(level, 9, c.ddf[f])) << c.what;
    }
    const OUTPUT_TABLE* c2 = r.table("TABLE_PREDICT_TDIFF_CRITICAL2_3");
    ASSERT_EQ(c2 != nullptr, c.second) << c.what;
    if (!c.second) continue;
    ASSERT_EQ(c2->nrows, 3);
    // With A's levels unknown (NLEV 0) m(1) is the table's L = 3 and the
    // whole-plot stratum is not found: both records keep the default.
    const wp v = c.nlev1 == 0 ? satterthwaite(4.0, 18.0, 4.0, 18.0, 3.0) : nu;
    // The second table has Tukey in column 2 and Bonferroni in column 3, one place earlier than
    // the first. A small tolerance is allowed because v is recomputed here and may differ in its
    // last bits.
    for (i8 level = 1; level <= 3; ++level) {
      EXPECT_NEAR(c2->real_col(2, level), TUKEY_CRITICAL_VALUE(level, 9, v), 1e-12) << c.what;
      EXPECT_NEAR(c2->real_col(3, level), BONFERRONI_CRITICAL_VALUE(level, 9, v), 1e-12) << c.what;
    }
    char number[32];
    // The footnote shows the degrees of freedom to one decimal: 23.5 normally, and 32.4 when both
    // records hold the default stratum, 144 / (64 / 18 + 16 / 18).
    std::snprintf(number, sizeof number, "%.1f", v);
    std::vector<std::string> want;
    if (c.nlev1 != 0) want.push_back(c.note);
    else want.push_back("18.0 denominator degrees of freedom for contrasts with same B");
    want.push_back(std::string(number) + " denominator degrees of freedom for all other contrasts");
    EXPECT_EQ(TdiffRun::notes(c2), want) << c.what;
    EXPECT_EQ((*c2->footnotes)[0].type, tft_info);
    if (c.nlev1 != 0) {
      // The strata are left in groups 1 and 2 of the SED summary.
      const std::size_t g1 = c.p1 == 1.0 ? 0 : 6, g2 = c.p1 == 1.0 ? 6 : 0;
      // Each group takes six entries, so the second starts at index 6. A group begins with the
      // variance and then the degrees of freedom, the reverse of their order in G, and the groups
      // follow the term positions, so B first puts 4 and 18 in front.
      EXPECT_EQ(r.sed[g1], 8.5);
      EXPECT_EQ(r.sed[g1 + 1], 9.0);
      EXPECT_EQ(r.sed[g2], 4.0);
      EXPECT_EQ(r.sed[g2 + 1], 18.0);
    }
  }
}

// An allocation failure of a work array: the message with its count (np for
// the t values, E for a cell array), the t table's header alone.
TEST(LTdiff, RefusedWorkArraysStopAfterTheHeader) {
  std::vector<i8> counts;
  // Fails the first allocation, then the second, and so on, with fresh objects each time. The
  // sweep ends at the first run that completes without an error; 200 is just an upper bound.
  for (std::int64_t nth = 1; nth < 200; ++nth) {
    Table t = random_table(0, 3, 2, 5u);
    TdiffRun r;
    // Both positions are set so that the critical tables would be due, which makes their absence
    // below evidence that the routine stopped early.
    r.pos[0] = 1.0;
    r.pos[1] = 2.0;
    inject_allocation_failure(nth);
    r.run(t, 3, 2, false);
    // Disarmed right after the call, so the checks and the next round's setup can allocate
    // normally.
    inject_allocation_failure(0);
    if (!r.eh.terminate) break;
    const auto& m = r.eh.message(1);
    // Failures reported by other routines are passed over; only the work arrays that L_TDIFF
    // itself reports are collected, in the order they are requested.
    if (m.routine != "L_TDIFF") continue;
    EXPECT_EQ(m.ecode, ehc_alloc_fail);
    counts.push_back(m.iv);
    EXPECT_NE(r.table("TABLE_PREDICT_TDIFF_3"), nullptr);
    EXPECT_EQ(r.table("TABLE_PREDICT_TDIFF_CRITICAL1_3"), nullptr);
  }
  // The 3 x 2 table has 6 cells: 6 * 7 / 2 = 21 packed values first, then two arrays with one
  // entry per cell.
  EXPECT_EQ(counts, (std::vector<i8>{21, 6, 6}));
}

}  // namespace
}  // namespace miv
