// t statistics of differences of predicted values: L_TDIFF, TUKEY_CRITICAL_VALUE, BONFERRONI_CRITICAL_VALUE

#include "results/prediction/prediction_tdiff.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/special_functions/f_probability.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/prediction/fitted_margins.hpp"

namespace miv {

namespace {

// Upper alpha/2 points of the studentized range divided by sqrt(2), for
// alpha = 0.05, 0.01, 0.001: [level][k point][ddf point].
constexpr float TUKEY_TABLE[3][14][17] = {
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
// Row grid of the table. The entries must stay ascending and match the 14 rows one for one,
// because a row is found by counting the points that are not above k.
constexpr int TUKEY_K[14] = {2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 28, 40, 55, 75};
// Column grid of the table, ascending and in step with its 17 columns for the same reason. The
// gaps widen from 1 to 50, so the interpolation divides by the actual distance between
// neighbouring points.
constexpr int TUKEY_DDF[17] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50, 100, 150, 200};

// The levels of the critical-value rows and their printed percentages.
constexpr wp LEVEL_PERCENT[3] = {5.0, 1.0, 0.1};

// The stratum whose degrees of freedom match a term's denominator degrees of
// freedom is found within the single-precision 0.01.
constexpr wp STRATUM_MATCH = static_cast<wp>(0.01f);

// t statistics whose difference has a variance not above this are 0.
constexpr wp TDIFF_SMALL_VARIANCE = 1e-10;

}  // namespace

// Finds the grid cell around (k, ddf), interpolates along ddf in the two rows and then between the
// rows. Level 1 with k = 9 and ddf = 12.5 uses rows 8 and 10 and columns 10 and 15: 4.22292 and
// 3.86858 give 4.04575, 4.44368 and 4.05624 give 4.24996, and halfway between them lies about
// 4.148. A level outside 1 to 3 is clamped.
wp TUKEY_CRITICAL_VALUE(i8 level, i8 k, wp ddf) {
  const int lv = static_cast<int>(std::clamp<i8>(level, 1, 3)) - 1;
  const float x = static_cast<float>(ddf);
  const float kf = static_cast<float>(k);
  // The whole part of ddf is used just to choose the column; the interpolation keeps the fraction.
  // With ddf = 12.7 the column point is 10 and the fraction (12.7 - 10) / 5 = 0.54.
  const i8 nu0 = static_cast<i8>(std::trunc(x));
  int ck = 0, cd = 0;
  for (int v : TUKEY_K) ck += v <= k ? 1 : 0;
  for (int v : TUKEY_DDF) cd += v <= nu0 ? 1 : 0;
  // A count of 0 means the argument lies below the first grid point. Raising it to 1 selects the
  // first interval, and the fraction turns negative: ddf = 1.5 gives (1.5 - 2) / (3 - 2) = -0.5.
  const int Ki = std::max(ck, 1), Di = std::max(cd, 1);
  auto T = [lv](int a, int b) { return TUKEY_TABLE[lv][a - 1][b - 1]; };
  // The corner has no next point in either direction. Without this return the k1 == k0 branch
  // below would divide by d1 - d0 = 0.
  if (ck == 14 && cd == 17) return static_cast<wp>(T(14, 17));
  const float k0 = static_cast<float>(TUKEY_K[Ki - 1]);
  // Equal end points serve as the mark for "at or beyond the last grid point"; the two tests below
  // rely on it to avoid a zero divisor and an index past the table.
  const float k1 = ck == 14 ? k0 : static_cast<float>(TUKEY_K[Ki]);
  const float d0 = static_cast<float>(TUKEY_DDF[Di - 1]);
  const float d1 = cd == 17 ? d0 : static_cast<float>(TUKEY_DDF[Di]);
  // At k of 75 or more the last row is used and the value varies with ddf alone.
  if (k1 == k0) {
    const float fd = (x - d0) / (d1 - d0);
    return static_cast<wp>(T(Ki, Di) + fd * (T(Ki, Di + 1) - T(Ki, Di)));
  }
  const float fk = (kf - k0) / (k1 - k0);
  // At 200 or more degrees of freedom the last column is used and the value varies with k alone.
  if (d1 == d0) return static_cast<wp>(T(Ki, Di) + fk * (T(Ki + 1, Di) - T(Ki, Di)));
  const float fd = (x - d0) / (d1 - d0);
  const float a0 = T(Ki, Di) + fd * (T(Ki, Di + 1) - T(Ki, Di));
  const float a1 = T(Ki + 1, Di) + fd * (T(Ki + 1, Di + 1) - T(Ki + 1, Di));
  return static_cast<wp>(a0 + fk * (a1 - a0));
}

// A squared t statistic on ddf degrees of freedom follows F(1, ddf), so the two-sided t point is
// the root of an F quantile. For k = 4 there are m = 6 comparisons, and level 1 searches for the
// probability 1 - 0.05 / 6, about 0.99167.
wp BONFERRONI_CRITICAL_VALUE(i8 level, i8 k, wp ddf, i8* steps) {
  // The levels are the single-precision constants widened to wp, so they differ from the decimal
  // values in the later digits. Writing them as doubles would move the target slightly. Levels
  // below 1 count as 5 % and levels above 2 as 0.1 %.
  const wp alpha = level <= 1 ? static_cast<wp>(0.05f) : level == 2 ? static_cast<wp>(0.01f) : static_cast<wp>(0.001f);
  const i8 m = k < 2 ? 1 : k * (k - 1) / 2;
  const wp target = 1.0 - alpha / static_cast<wp>(m);
  auto P = [ddf](wp x) { return F_PROBABILITY(x, 1.0, ddf); };
  wp lower = 3.5, upper = 6.0;
  wp PL, PU;
  // The probability at 6 decides between the starting intervals 3.5 to 6 and 6 to 9, and is then
  // reused as an end value, which saves one evaluation.
  const wp p6 = P(6.0);
  if (target > p6) {
    lower = 6.0;
    upper = 9.0;
    PL = p6;
    PU = P(9.0);
  } else {
    PL = P(3.5);
    PU = p6;
  }
  // A true bracket throughout: halved on the side that holds the target,
  // moved up with its width doubled, or moved down by a tenth of its lower
  // end; the lower-end probability is always P(lower).
  const wp shrink = static_cast<wp>(0.9f);
  i8 count = 0;
  // The search ends on the width of the interval in F, not on the probability. When the target
  // lies in 3.5 to 6 from the start, the width 2.5 is halved eight times to about 0.0098. On the t
  // scale near 2 the remaining error is roughly 0.001.
  while (upper - lower >= 0.01) {
    if (PL < target && target <= PU) {
      const wp mid = 0.5 * (lower + upper);
      // For very large F values neighbouring doubles can lie further apart than 0.01. The midpoint
      // then equals an end, the interval cannot shrink any more, and without this exit the loop
      // would not finish.
      if (!(mid > lower && mid < upper)) break;
      const wp pm = P(mid);
      if (pm < target) {
        lower = mid;
        PL = pm;
      } else {
        upper = mid;
        PU = pm;
      }
    } else if (target > PL) {
      // The target lies above the interval. The next one starts at the old upper end and is twice
      // as wide, for example 6 to 9, then 9 to 15, then 15 to 27, so a distant quantile is reached
      // in few steps.
      const wp width = upper - lower;
      lower = upper;
      PL = PU;
      upper = lower + 2.0 * width;
      PU = P(upper);
    } else {
      // The target is at or below the lower end. The old lower end becomes the upper one, as in
      // 3.15 to 3.5 after 3.5 to 6. The width is a tenth of that end, so the descent also stops
      // once the interval is near 0.
      upper = lower;
      PU = PL;
      lower = shrink * lower;
      PL = P(lower);
    }
    ++count;
  }
  if (steps != nullptr) *steps = count;
  // The middle of the last interval stands for the F quantile, and its root brings it to the scale
  // of a t statistic.
  return std::sqrt(0.5 * (lower + upper));
}

// Registers the t table first, so that it precedes its critical-value tables, then works out the
// critical values from the strata, and fills the t table last. Each early return follows a
// terminated handler or refused memory and leaves the tables registered so far in the store.
void L_TDIFF(ERROR_HANDLER& eh, const L_TDIFF_ARGS& a) {
  MIV_ROUTINE(eh, "L_TDIFF");
  const i8 E = a.K * a.L;
  // 1. The t table's header.
  const i8 it = OTST_REGISTER_TABLE(a.store, eh);
  if (eh.terminate) return;
  {
    // The reference lives in this block alone. The table is fetched again by its position for
    // filling, so nothing depends on this reference surviving the registrations in between.
    OUTPUT_TABLE& t = *a.store.table(it);
    OTT_INITIALISE(t, eh, INDEXED_NAME("TABLE_PREDICT_TDIFF", a.n), {.nrows = a.np, .type = ott_type_packed_sym_mtx});
    OTT_ADD_COLUMN(t, eh, ot_col_type_real, "VALUES", {.name = "TDIFF", .fmt = std::string(a.value_format)});
    OTT_ADD_TITLE(t, eh, "Predicted values with t statistics");
    if (eh.terminate) return;
  }
  // 2. Work arrays.
  std::vector<wp> T, cellwork;
  std::vector<i8> included;
  // A refusal records the count asked: np for the values, E for either
  // cell array.
  if (!allocate_work_elements(eh, T, a.np) || !allocate_work_elements(eh, included, E)) return;
  // The first E elements hold the variance of each cell, indexed by cell number and not by
  // included position.
  if (!try_allocate_elements(cellwork, 2 * E)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = E});
    return;
  }

  const wp* pos = a.classify_term_pos;
  auto G = [&a](i8 r, i8 c) { return a.TERM_STRATUM_TABLE(r, c); };
  // SED_SUMMARY is used as groups of six entries: S(2, 3) is element (2 - 1) * 6 + 3 - 1 = 8.
  // Entry 1 is the stratum's variance term, entry 2 its degrees of freedom and entry 3 the number
  // of levels.
  auto S = [&a](i8 t, i8 e) -> wp& { return a.SED_SUMMARY[static_cast<std::size_t>((t - 1) * 6 + e - 1)]; };
  auto at = [](const auto& v, i8 q) -> decltype(auto) { return v[static_cast<std::size_t>(q - 1)]; };
  // The term position is stored as a real number and leads through NEWORD to the factor number. It
  // must be positive, since position 0 would index before the span.
  auto factor_of = [&](i8 t) { return at(a.NEWORD, static_cast<i8>(pos[t - 1])); };

  // 3 to 7. Critical values.
  if (pos[0] > 0.0 || pos[1] > 0.0) {
    const i8 i1 = OTST_REGISTER_TABLE(a.store, eh);
    if (eh.terminate) return;
    OUTPUT_TABLE& c1 = *a.store.table(i1);
    // Six rows are room for two factors at three levels each; a factor that is skipped below
    // leaves its three rows unstarted.
    OTT_INITIALISE(c1, eh, INDEXED_NAME("TABLE_PREDICT_TDIFF_CRITICAL1", a.n), {.nrows = 6});
    OTT_ADD_COLUMN(c1, eh, ot_col_type_string, "FACTOR", {.name = "Factor"});
    OTT_ADD_COLUMN(c1, eh, ot_col_type_real, "DDF", {.name = "DDF", .fmt = "f0.1"});
    OTT_ADD_COLUMN(c1, eh, ot_col_type_real, "LEVEL", {.name = "Level (%)", .fmt = "f3.1"});
    OTT_ADD_COLUMN(c1, eh, ot_col_type_real, "TUKEY", {.name = "Tukey (Two Sided)", .fmt = "f5.2"});
    OTT_ADD_COLUMN(c1, eh, ot_col_type_real, "BONFERRONI", {.name = "Bonferroni (Two Sided)", .fmt = "f5.2"});
    if (eh.terminate) return;
    // The stratum records start at the default stratum of row f + 1 and the
    // table's own shape.
    for (i8 t = 1; t <= 2; ++t) {
      // Both groups receive the default stratum before any factor is examined. A factor without a
      // position, without critical values or without a matching stratum thus still supplies
      // numbers to the combined degrees of freedom further down.
      S(t, 1) = G(a.f + 1, 4);
      S(t, 2) = G(a.f + 1, 3);
    }
    S(1, 3) = static_cast<wp>(a.L);
    S(2, 3) = static_cast<wp>(a.K);
    for (i8 t = 1; t <= 2; ++t) {
      if (!(pos[t - 1] > 0.0)) continue;
      const i8 j = static_cast<i8>(pos[t - 1]);
      const i8 q = factor_of(t);
      // Such a factor keeps the defaults set above and adds no rows to the table.
      if (at(a.NLEV, q) == 0) continue;
      const wp D = G(j, 4);
      // The factor's own level count replaces the one taken from the table's shape. The two can
      // differ when K combines several factors or when only some levels are predicted.
      S(t, 3) = static_cast<wp>(at(a.FLEVEL, q));
      // Looks for the stratum whose degrees of freedom in column 1 agree with those of the term.
      // The first match wins, and without a match the default stratum stays in place.
      for (i8 r = a.f + 1; r <= a.e; ++r)
        if (std::abs(G(r, 1) - D) < STRATUM_MATCH) {
          S(t, 1) = G(r, 2);
          S(t, 2) = G(r, 1);
          break;
        }
      for (i8 level = 1; level <= 3; ++level) {
        OTT_NEXT_ROW(c1, eh);
        if (eh.terminate) return;
        OTT_SET_STRING_VALUES(c1, eh, at(a.FACTOR_NAMES, q));
        // Both critical values take the number of means as E, the cells of the whole table, and
        // not as the levels of this factor. A 3 x 4 table uses k = 12 and therefore 66
        // comparisons.
        OTT_SET_REAL_VALUES(c1, eh, D, LEVEL_PERCENT[level - 1], TUKEY_CRITICAL_VALUE(level, E, D),
                            BONFERRONI_CRITICAL_VALUE(level, E, D));
      }
    }
    // Contrasts that change both factors mix two strata, so they need both positions; a positive
    // default degrees of freedom is also required before anything is divided by the strata's
    // values.
    if (pos[1] > 0.0 && G(a.f + 1, 3) > 0.0) {
      const wp s1 = S(1, 1), d1 = S(1, 2), m1 = S(1, 3), s2 = S(2, 1), d2 = S(2, 2), m2 = S(2, 3);
      wp nu;
      i8 h;
      if (d2 > d1) {
        // Satterthwaite's approximation, with the stratum of more degrees of freedom weighted by
        // its level count less 1. With s1 = 10, d1 = 6, s2 = 2, d2 = 30 and m2 = 4, w is 6 and nu
        // = 16 * 16 / (36 / 30 + 100 / 6), about 14.3.
        const wp w = (m2 - 1.0) * s2;
        nu = (s1 + w) * (s1 + w) / (w * w / d2 + s1 * s1 / d1);
        h = 1;
      } else {
        // The mirror image, which also takes the case of equal degrees of freedom. Here the second
        // factor is the one held fixed.
        const wp w = (m1 - 1.0) * s1;
        nu = (w + s2) * (w + s2) / (w * w / d1 + s2 * s2 / d2);
        h = 2;
      }
      const i8 i2 = OTST_REGISTER_TABLE(a.store, eh);
      if (eh.terminate) return;
      OUTPUT_TABLE& c2 = *a.store.table(i2);
      OTT_INITIALISE(c2, eh, INDEXED_NAME("TABLE_PREDICT_TDIFF_CRITICAL2", a.n), {.nrows = 3});
      OTT_ADD_COLUMN(c2, eh, ot_col_type_real, "LEVEL", {.name = "Level (%)", .fmt = "f3.1"});
      OTT_ADD_COLUMN(c2, eh, ot_col_type_real, "TUKEY", {.name = "Tukey (Two Sided)", .fmt = "f5.2"});
      OTT_ADD_COLUMN(c2, eh, ot_col_type_real, "BONFERRONI", {.name = "Bonferroni (Two Sided)", .fmt = "f5.2"});
      if (eh.terminate) return;
      for (i8 level = 1; level <= 3; ++level) {
        OTT_NEXT_ROW(c2, eh);
        if (eh.terminate) return;
        OTT_SET_REAL_VALUES(c2, eh, LEVEL_PERCENT[level - 1], TUKEY_CRITICAL_VALUE(level, E, nu),
                            BONFERRONI_CRITICAL_VALUE(level, E, nu));
      }
      // The factor held fixed is named only through its own term position.
      if (pos[h - 1] > 0.0)
        OTT_ADD_FOOTNOTE(c2, eh,
                         REAL_WP_TO_STRING(S(3 - h, 2), "F0.1") +
                             " denominator degrees of freedom for contrasts with same " +
                             trim(at(a.FACTOR_NAMES, factor_of(h))),
                         tft_info);
      OTT_ADD_FOOTNOTE(c2, eh, REAL_WP_TO_STRING(nu, "F0.1") + " denominator degrees of freedom for all other contrasts",
                       tft_info);
      if (eh.terminate) return;
    }
  }

  // 8. t statistics of the included cells, later cell minus earlier.
  wp* variance = cellwork.data();
  i8 ni = 0, nt = 0;
  // Builds the packed lower triangle row by row. For three included cells the order is p1, p2,
  // t21, p3, t31, t32, which is np = 6 values. The bound on nt keeps the writes within T if np is
  // smaller than the included cells need.
  for (i8 i = 1; i <= E && nt < a.np; ++i) {
    const i8 ci = a.u + i;
    // An omitted cell does not enter the included list, so no later cell is compared with it and
    // it takes no row of the triangle.
    if (a.omit && a.PV_CELLS(2, ci) <= 0) {
      variance[i - 1] = 0.0;
      continue;
    }
    const wp vii = prediction_covariance(a.VPV, a.PV_CELLS, ci, ci);
    variance[i - 1] = vii;
    const wp pi = a.PV[static_cast<std::size_t>(ci - 1)];
    T[static_cast<std::size_t>(nt++)] = pi;
    for (i8 r = 0; r < ni && nt < a.np; ++r) {
      const i8 j = included[static_cast<std::size_t>(r)], cj = a.u + j;
      const wp vjj = variance[j - 1];
      // Variance of the difference. Variances 4 and 5 with covariance 2.5 give d = 4, so a
      // difference of 3 yields t = 1.5. The absolute value keeps a result that rounding made
      // slightly negative usable for the root.
      const wp d = std::abs(vii + vjj - 2.0 * prediction_covariance(a.VPV, a.PV_CELLS, ci, cj));
      const wp t = vjj > 0.0 && d > TDIFF_SMALL_VARIANCE ? (pi - a.PV[static_cast<std::size_t>(cj - 1)]) / std::sqrt(d)
                                                          : 0.0;
      cellwork[static_cast<std::size_t>(E + r)] = t;
      T[static_cast<std::size_t>(nt++)] = t;
    }
    // The cell joins the list after its own row is complete; added earlier, it would be paired
    // with itself.
    included[static_cast<std::size_t>(ni++)] = i;
  }
  // 9.
  OUTPUT_TABLE& table = *a.store.table(it);
  OTT_SET_COLUMN_REAL_WP(table, eh, 1, std::span<const wp>(T.data(), static_cast<std::size_t>(a.np)));
  if (eh.terminate) return;
  // 10.
  if (!(pos[0] > 0.0) && !(pos[1] > 0.0)) {
    // Reached when neither factor has a term position, the case in which no critical-value table
    // was registered. The second footnote continues the sentence of the first, so the two must
    // stay together and in this order.
    OTT_ADD_FOOTNOTE(table, eh, "critical values for testing these values are not available because", tft_info);
    OTT_ADD_FOOTNOTE(table, eh, "degrees of freedom are not available and/or the table is too complex",
                     tft_continuation);
  }
}

}  // namespace miv
