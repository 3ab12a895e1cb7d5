#!/usr/bin/env bash
# The mivern host run end to end: usage, the example job, the input it hands
# to the library and its exit statuses on faulty input.
#   host_test.sh MIVERN SOURCE_DIR
set -uo pipefail
mivern="$1"
src="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# run NAME ARGS...: runs mivern with its JSON sections (--json), keeping its
# output in $tmp/NAME.out/.err; report NAME ARGS... runs it for its report.
run() {
  local name="$1"
  shift
  "$mivern" --json "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  echo $?
}
report() {
  local name="$1"
  shift
  "$mivern" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  echo $?
}
has() { grep -qF -- "$2" "$tmp/$1" || fail "$1 lacks: $2"; }
lacks() { ! grep -qF -- "$2" "$tmp/$1" || fail "$1 holds: $2"; }

# Usage.
[ "$(report help --help)" = 0 ] || fail "--help exit status"
has help.out "Usage: mivern [OPTIONS] JOB.json"
has help.out "mivern_host"
for flag in --json "--csv DIR" --verbose --quiet --here "--root NAME" "--output ID" "--type WORD"; do has help.out "$flag"; done
for status in 0 1 2 3; do grep -q "^  $status  " "$tmp/help.out" || fail "--help: no exit status $status"; done
[ "$(grep -c '^  mivern ' "$tmp/help.out")" = 2 ] || fail "--help: not two example commands"
[ "$(run version --version)" = 0 ] || fail "--version exit status"
has version.out "== VERSION_INFORMATION"
has version.out '"version_information"'
[ "$(report plainversion --version)" = 0 ] || fail "--version (report) exit status"
grep -qxE "mivern [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+" "$tmp/plainversion.out" || fail "--version: not one line of the version"
[ "$(run none)" = 2 ] || fail "no job: exit status"
has none.err "no job file given"
[ "$(run badopt --bogus x.json)" = 2 ] || fail "unknown option: exit status"

# The example: version, the job's messages; the user matrix is read and
# fitted to the end.
st="$(run example "$src/examples/variety_trial/job.json")"
[ "$st" = 0 ] || fail "example exit status $st"
has example.out "== VERSION_INFORMATION"
has example.out "== ERROR_INFORMATION"
has example.out '"error_information"'
lacks example.err "processing failed"
# Every message of the run reaches ERROR_INFORMATION, those of reading
# before the fit too (the monitor has had them on standard error as well).
has example.out "16 records retained of 16 read"
has example.out "forming 9 equations: 5 dense"
cat "$tmp/example.out" "$tmp/example.err" >"$tmp/example.all"
# The record whose response is missing forms no design row; the fit covers
# the other 15, and its fitted values (the item list names TABLE_YHT with 16
# rows) list all 16 records, that one marked missing.
has example.out "1 analysis records were dropped because the response variable was missing"
lacks example.all "the equations of the fit are not described"
lacks example.all "is not connected to the fit"
tr -d ' \n' <"$tmp/example.out" | grep -q '"TABLE_YHT":{[^}]*"nrows":16,' || fail "example: TABLE_YHT without 16 rows"

# A user-supplied relationship matrix: g.grm is read and inverted, its
# inverse written as g.giv, and the model fitted; the same job naming g.giv
# gives the same log-likelihood.
mkdir "$tmp/gmatrix" && cp "$src/examples/gmatrix/"* "$tmp/gmatrix/"
st="$(cd "$tmp/gmatrix" && run gmatrix job.json)"
[ "$st" = 0 ] || fail "gmatrix example exit status $st"
has gmatrix.out '"message": "GRM 1: g.grm"'
has gmatrix.out '"message": "inverse G structure of 10 rows obtained by inverting matrix read from g.grm"'
has gmatrix.out '"message": "G Inverse written to g.giv"'
[ -s "$tmp/gmatrix/g.giv" ] || fail "gmatrix: g.giv not written"
sed 's/"g.grm", "savegiv": 1/"g.giv"/' "$tmp/gmatrix/job.json" >"$tmp/gmatrix/giv.json"
st="$(cd "$tmp/gmatrix" && run gmatrix_giv giv.json)"
[ "$st" = 0 ] || fail "gmatrix example with g.giv exit status $st"
has gmatrix_giv.out '"message": "GRM 1: g.giv"'
loglik() { tr -d ' \n' <"$tmp/$1" | grep -o '"SCALAR_LOGLIK":[^}]*' | cut -d: -f2; }
[ -n "$(loglik gmatrix.out)" ] || fail "gmatrix: no log-likelihood"
awk -v a="$(loglik gmatrix.out)" -v b="$(loglik gmatrix_giv.out)" \
  'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 1e-6 * (a < 0 ? -a : a)) }' ||
  fail "gmatrix: g.giv gives another log-likelihood"

# A marker file: the genomic relationship matrix is formed, inverted and
# saved as GRR.dgiv, and the model fits with the marker effects formed after
# every pass.  The same model on GRR.dgiv gives the same log-likelihood.
mkdir "$tmp/markers" && cp "$src/examples/markers/"* "$tmp/markers/"
st="$(cd "$tmp/markers" && run markers job.json)"
[ "$st" = 0 ] || fail "markers example exit status $st"
has markers.out '"message": "marker data [0/1/2] for 50 genotypes and 300 markers read from genotypes.grr"'
[ -s "$tmp/markers/GRR.dgiv" ] || fail "markers: GRR.dgiv not written"
st="$(cd "$tmp/markers" && run markers_giv job_giv.json)"
[ "$st" = 0 ] || fail "markers example on GRR.dgiv exit status $st"
[ -n "$(loglik markers.out)" ] || fail "markers: no log-likelihood"
awk -v a="$(loglik markers.out)" -v b="$(loglik markers_giv.out)" \
  'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 1e-6 * (a < 0 ? -a : a)) }' ||
  fail "markers: GRR.dgiv gives another log-likelihood"

# The example with its own CSV data file, run from the top of a copy of the
# examples: it reads its files from its own folder and writes its listing of
# the transformed records there.
cp -R "$src/examples" "$tmp/examples"
ex="$tmp/examples"
st="$(cd "$tmp" && run field "examples/field_trial/job.json")"
[ "$st" = 0 ] || fail "field example exit status $st"
cat "$tmp/field.out" "$tmp/field.err" >"$tmp/field.all"
has field.all "reading field.csv as FREE FORMAT skipping 1 lines"
has field.all "use the 'D *' directive to discard ONLY records containing the missing value and"
has field.all "8 records retained of 9 read"
has field.all "forming 7 equations: 4 dense"
lacks field.all "the equations of the fit are not described"
lacks field.all "is not connected to the fit"
grep -qxF "South,2,105,*" "$ex/field_trial/field_trial.mip" || fail "field_trial.mip lacks the record with its missing yield"
# The job names its own files (field_trial.*); --root names them otherwise.
st="$(cd "$tmp" && run fieldroot -q --root mine examples/field_trial/job.json)"
cmp -s "$ex/field_trial/field_trial.mip" "$ex/field_trial/mine.mip" || fail "field trial: --root mine wrote no mine.mip"

# The field trial from a fixed-column twin of its CSV file, cut by a format
# (T8 moves to column 8; yield has one implied decimal unless it shows its
# point): the same records in the listing and the same fit.
printf 'site variety height yield\nNorth 1102  42\nNorth 2 98  49\nNorth 3 -1  36\nSouth 1110  51\nSouth 2105  NA\nSouth 3 99 4.4\nEast  1 95  38\nEast  2101  46\nEast  3 97 4.0\n' >"$tmp/field.dat"
sed 's|"field_trial"}|"field_fixed"}|; s|"field.csv"|"field.dat", "format": "(A5,1X,I1,T8,F3.0,F4.1)"|' \
  "$src/examples/field_trial/job.json" >"$tmp/fixed.json"
st="$(cd "$tmp" && run fieldcsv -q -o TABLE_VARCOMP:SIGMA examples/field_trial/job.json)"
[ "$st" = 0 ] || fail "field example (CSV) exit status $st"
st="$(cd "$tmp" && run fixed -q -o TABLE_VARCOMP:SIGMA fixed.json)"
[ "$st" = 0 ] || fail "fixed-column field trial exit status $st"
cmp -s "$ex/field_trial/field_trial.mip" "$tmp/field_fixed.mip" || fail "fixed-column records differ from the CSV records"
sigma_of() { tr -d ' \n' <"$tmp/$1" | sed -n 's/.*"SIGMA":\[\([^]]*\)\].*/\1/p'; }
[ -n "$(sigma_of fixed.out)" ] && [ "$(sigma_of fixed.out)" = "$(sigma_of fieldcsv.out)" ] ||
  fail "fixed-column fit: $(sigma_of fixed.out) against $(sigma_of fieldcsv.out)"

# The summary option through the host: the run ends cleanly; the host
# writes no listing files, so no data display "<root>.mis" appears either.
for summary in 1 0; do
  sed "s/\"model\":/\"options\": {\"summary\": $summary}, \"model\":/" "$src/examples/field_trial/job.json" >"$ex/field_trial/summary$summary.json"
  rm -f "$ex/field_trial/field_trial.mis"
  st="$(cd "$tmp" && run "summary$summary" -q "examples/field_trial/summary$summary.json")"
  [ "$st" = 0 ] || fail "summary $summary exit status $st"
  [ ! -e "$ex/field_trial/field_trial.mis" ] || fail "summary $summary: a data display without listing files"
done

# The dyestuff example fitted through the host: exit status 0, and the batch
# and residual components of the closed-form ANOVA estimates (1764.05 and
# 2451.25) to 1e-5 relative.
st="$(cd "$tmp" && run dyestuff -q -o TABLE_VARCOMP:SIGMA examples/dyestuff/job.json)"
[ "$st" = 0 ] || fail "dyestuff exit status $st"
sigma="$(tr -d ' \n' <"$tmp/dyestuff.out" | sed -n 's/.*"SIGMA":\[\([^]]*\)\].*/\1/p')"
echo "$sigma" | awk -F, '{ ok = NF == 2 && ($1 - 1764.05) ^ 2 < (1e-5 * 1764.05) ^ 2 && ($2 - 2451.25) ^ 2 < (1e-5 * 2451.25) ^ 2; exit !ok }' ||
  fail "dyestuff components: $sigma"

# The half-sib example prints the tables its job lists: TABLE_PVC with the
# functions of its vpredict lines, the heritability on a row of its own
# (0.7843, the ANOVA value of the data).
st="$(cd "$tmp" && run halfsib -q examples/halfsib/job.json)"
[ "$st" = 0 ] || fail "halfsib exit status $st"
has halfsib.out "== TABLE_PVC"
has halfsib.out "3,phen,"
has halfsib.out ",h2 = add 4/phen 3= ,0.78429855"

# Both traits with unstructured sire and residual matrices (the multivariate
# residual, one 2 x 2 block per record): the heritabilities and the genetic
# correlation of the MANOVA estimates (0.7843, 0.7646, 0.4169).
st="$(cd "$tmp" && run two_traits -q examples/halfsib/job_two_traits.json)"
[ "$st" = 0 ] || fail "two-trait halfsib exit status $st"
has two_traits.out "== TABLE_PVC (13 rows)"
has two_traits.out ",h2_y1 = add1 9/phen1 7= ,0.78429"
has two_traits.out ",h2_y2 = add2 10/phen2 8= ,0.76461"
has two_traits.out "us(trait):sire!trait_2_1!US_V 5/SQR[us(trait):sire!trait_1_1!US_V 4*us(trait):sire!trait_2_2!US_V 6]=,0.41688"

# A fit stopped before it converged ends with a warning: its results are
# printed and the exit status (3) tells it from a clean end.
sed 's/"extra": 1/"maxiterations": 1/' "$src/examples/dyestuff/job.json" >"$ex/dyestuff/short.json"
st="$(cd "$tmp" && run short -q -o TABLE_VARCOMP examples/dyestuff/short.json)"
[ "$st" = 3 ] || fail "fit that did not converge: exit status $st"
has short.out "LogL not converged"
has short.out "== TABLE_VARCOMP (2 rows)"
has short.err "processing ended with a warning (status -3)"

# The randomised-block example with a fown entry naming its fixed terms runs
# as it does without one: the same output, no message of the entry.
sed 's|"options": {"extra": 2},|"options": {"extra": 2}, "fown": "!FOWN mu variety",|' \
  "$src/examples/rcb/job.json" >"$ex/rcb/fown.json"
grep -qF '"fown"' "$ex/rcb/fown.json" || fail "the fown job was not made"
st="$(cd "$tmp" && run rcbplain -q examples/rcb/job.json)"
[ "$st" = 0 ] || fail "rcb (plain) exit status $st"
st="$(cd "$tmp" && run rcbfown -q examples/rcb/fown.json)"
[ "$st" = 0 ] || fail "rcb with fown exit status $st"
cmp -s "$tmp/rcbplain.out" "$tmp/rcbfown.out" || fail "a fown entry changed the output"
lacks rcbfown.out "fown"

# A whole table asked for by name comes out cell by cell too: the batch row
# of the variance components.
st="$(cd "$tmp" && run dyestable -q -o TABLE_VARCOMP examples/dyestuff/job.json)"
[ "$st" = 0 ] || fail "dyestuff table exit status $st"
has dyestable.out "== TABLE_VARCOMP (2 rows)"
grep -q '^batch![A-Z_]*,[^,]*,1764\.0[45]' "$tmp/dyestable.out" || fail "dyestuff: no CSV row of the batch component"

# The randomised-block example: exit status 0, and the Wald table holds
# the incremental F statistics of mu and variety (no longer zero).
st="$(cd "$tmp" && run rcb -q -o TABLE_WALD:FINC examples/rcb/job.json)"
[ "$st" = 0 ] || fail "rcb exit status $st"
finc="$(tr -d ' \n' <"$tmp/rcb.out" | sed -n 's/.*"FINC":\[\([^]]*\)\].*/\1/p')"
echo "$finc" | awk -F, '{ ok = NF == 2 && $1 > 0 && $2 > 0; exit !ok }' || fail "rcb Wald F statistics: $finc"

# The randomised-block example with two tabulate statements, the second
# with an unknown qualifier: the run goes past that statement's warning
# (exit status 3, a warning) to the fitted components, and the tabulation
# file is made beside the job and named after it, its title line first (the
# host writes no listing text); --root names it otherwise.
st="$(cd "$tmp" && run rcbtab -q -o TABLE_VARCOMP examples/rcb/job_tabulate.json)"
[ "$st" = 3 ] || fail "rcb with tabulate statements exit status $st"
has rcbtab.out "TABULATE ignored because of unrecognised  qualifier: tabulate yield ~ variety !WE"
grep -q '^block!IDV_V,' "$tmp/rcbtab.out" || fail "rcb with tabulate statements: no block component"
[ "$(head -n 1 "$ex/rcb/job_tabulate.tab")" = " Randomised block trial" ] || fail "rcb: no job_tabulate.tab with its title"
st="$(cd "$tmp" && run rcbroot -q --root trial -o TABLE_VARCOMP examples/rcb/job_tabulate.json)"
[ "$st" = 3 ] || fail "rcb with --root exit status $st"
cmp -s "$ex/rcb/job_tabulate.tab" "$ex/rcb/trial.tab" || fail "rcb: --root trial wrote no trial.tab like job_tabulate.tab"
[ -z "$(find "$tmp" -name 'TEMP_SOMETHING*')" ] || fail "files named TEMP_SOMETHING were written"
[ "$(run badroot --root a/b "$ex/rcb/job.json")" = 2 ] || fail "--root with a folder: exit status"
has badroot.err "mivern: --root takes a name without a folder"

# The predict statements of the block example: exit status 0, the table of
# predicted values with its labels and estimability codes, the footnote of
# the compact statement's overall SED and the second statement's SED table.
st="$(cd "$tmp" && run rcbpred -q -o TABLE_PREDICT_1 -o TABLE_PREDICT_1:FOOTNOTES -o SCALAR_PREDICT_OSED \
  -o TABLE_PREDICT_SED_2 examples/rcb/job_predict.json)"
[ "$st" = 0 ] || fail "rcb with predict statements exit status $st"
has rcbpred.out "LABEL_1,VALUE,SE,ECODE"
# Apex's mean is (5.37 + 5.77 + 5.03 + 4.70) / 4 = 5.2175, to rounding.
awk -F, '$1 == "Apex" && ($2 - 5.2175) ^ 2 < 1e-18 && $3 ~ /^0\.2280/ && $4 == " E  " { ok = 1 } END { exit !ok }' \
  "$tmp/rcbpred.out" || fail "rcb predictions: no row of Apex"
has rcbpred.out '"text": "overall standard error of difference 0.1376"'
has rcbpred.out '"SCALAR_PREDICT_OSED": 0.1376'
has rcbpred.out "== TABLE_PREDICT_SED_2 (10 rows)"

# The split-plot example with every companion table of a two-way statement.
st="$(cd "$tmp" && run splitpred -q examples/split_plot_ab/job.json)"
[ "$st" = 0 ] || fail "split-plot predictions exit status $st"
for t in TABLE_PREDICT_1 TABLE_PREDICT_VAR_1 TABLE_PREDICT_SED_1 TABLE_PREDICT_TDIFF_1 TABLE_PREDICT_HERON_1 \
  TABLE_PREDICT_MARGIN_1_1 TABLE_PREDICT_MARGIN_1_2; do
  has splitpred.out "\"$t\""
done

# The germination example, binomial counts with a random tray term: the fit
# converges (the advice that a GLM's LogL cannot compare models is a notice,
# so a sound fit exits 0) and the tray component is positive.
st="$(cd "$tmp" && run germination -q -o TABLE_VARCOMP examples/germination/job.json)"
[ "$st" = 0 ] || fail "germination exit status $st"
has germination.out "distribution and link: Binomial; Logit  Mu=P=1/(1+exp(-XB))"
has germination.out "while convergence of the LogL value indicates that the model has stabilized"
lacks germination.out "LogL not converged"
lacks germination.out "is not available in this build"
grep -q '^tray!IDV_V,0\.[0-9]' "$tmp/germination.out" || fail "germination: no positive tray component"

# What the host hands in: the job without its host section, and the CSV data
# with a generated description (printed by the INPUT_JSON switch, 16).
cat >"$tmp/job.json" <<'JOB'
{"api_options": {"debug_level": 16},
 "mivern_host": {"data": [{"name": "trial", "file": "trial.csv",
                           "variables": {"variety": {"field_type": "vt_integer_factor_1_to_n"}}}]},
 "model": {"response": "yield", "fixed": "variety"}}
JOB
cp "$src/examples/variety_trial/trial.csv" "$tmp/"
run inputs "$tmp/job.json" --dump >/dev/null
has inputs.out '"number_of_observations":16'
has inputs.out '{"name":"variety","field_type":"vt_integer_factor_1_to_n"}'
has inputs.out "JSON file 1"
lacks inputs.out "mivern_host"
run cmdline --data "trial=$tmp/trial.csv" -q "$tmp/job.json" >/dev/null
has cmdline.out '{"name":"trial","number_of_observations":16'

# A pedigree-inverse object takes the job as its pedigree: the example's
# inverse relationship matrix (lower triangle by rows, as VALUES,ROWID,COLID),
# the inbreeding coefficients of codes 0 (the missing parent) to 6, the
# identifiers of the codes and the log-determinant of A.
st="$(run pedex --type AINV "$src/examples/pedigree_inverse/pedigree.json")"
[ "$st" = 0 ] || fail "pedigree example exit status $st"
lacks pedex.err "registering the monitor"
has pedex.out "== TABLE_AINV_A (14 rows)"
for row in 2,1,1 0.5,2,1 1.8333333333333333,2,2 -0.5,3,1 -1,3,2 3.071428571428571,3,3 -1,4,1 \
  -0.4285714285714286,4,3 2.571428571428571,4,4 -1.1428571428571428,5,3 -1.1428571428571428,5,4 \
  2.2857142857142856,5,5 -0.6666666666666666,6,2 1.3333333333333333,6,6; do
  grep -qx -- "$row" "$tmp/pedex.out" || fail "pedigree example: no row $row of the inverse"
done
sed -n '/^== TABLE_AINV_INBREEDING (7 rows)/,/^$/p' "$tmp/pedex.out" | tr '\n' ' ' |
  grep -qF "VALUES -1 0 0 0 0.25 0.375 0" || fail "pedigree example: inbreeding"
sed -n '/^== TABLE_AINV_UID (6 rows)/,/^$/p' "$tmp/pedex.out" | tr '\n' ' ' |
  grep -qF "VALUES a b c d e f" || fail "pedigree example: identifiers"
has pedex.out '"SCALAR_LOGDET": -2.50065500675'
# A pedigree in another layout is refused with the reader's message.
echo '{"pedigree": {"animal": [1, 2, 3], "sire": [0, 0, 1], "dam": [0, 0, 2]}}' >"$tmp/ped.json"
st="$(run ped --type ainv "$tmp/ped.json")"
[ "$st" = 1 ] || fail "pedigree exit status $st"
has ped.out "Individuals not found in JSON object."

# A model job with a pedigree file that asks to be sorted: the option notes,
# the sorted file beside the pedigree, and the fit of the animal term.
mkdir -p "$tmp/pedjob"
printf '3 1 2\n4 1 3\n5 4 3\n6 0 2\n' >"$tmp/pedjob/ped.txt"
printf 'animal,yield\n1,4.1\n2,4.5\n3,5.0\n4,4.2\n5,4.9\n6,5.1\n' >"$tmp/pedjob/herd.csv"
cat >"$tmp/pedjob/job.json" <<'JOB'
{"mivern_host": {"data": [{"name": "herd", "file": "herd.csv",
   "variables": {"animal": {"field_type": "vt_integer_factor_1_to_n", "is_pedigree_factor": true}}}]},
 "pedigree_file": {"name": "ped.txt", "sort": true, "fgen": 0.5},
 "model": {"response": "yield", "random": "animal"}}
JOB
st="$(cd "$tmp/pedjob" && run pedjob job.json)"
# The inserted-parents warning below makes it end with the warning status.
[ "$st" = 3 ] || fail "pedigree job exit status $st"
has pedjob.out "inbred base lines: Inbreeding coefficent 0.5"
has pedjob.out "check the 4th (FGEN) field of any parent records inserted in the sorted pedigree"
has pedjob.out "reading pedigree file ped.txt.SRT: skipping 0 lines"
has pedjob.out "PEDIGREE [ped.txt.SRT] has 6 identities, 14 non zero elements"
lacks pedjob.out "is not available in this build"
[ -s "$tmp/pedjob/ped.txt.SRT" ] || fail "pedigree job: no sorted pedigree beside the pedigree"

# The animal model example: its pedigree file read, the fit converged and
# every animal's solution under its identifier.
mkdir "$tmp/animal" && cp "$src/examples/animal_model/"* "$tmp/animal/"
st="$(cd "$tmp/animal" && run animal job.json)"
[ "$st" = 0 ] || fail "animal model example exit status $st"
has animal.out '"message": "60 identities in the pedigree,"'
has animal.out '"message": "PEDIGREE [pedigree.txt] has 60 identities, 182 non zero elements"'
has animal.out '"message": "48 records retained of 48 read"'
has animal.out "LogL Converged"
has animal.out "animal!NRM_V"
grep -q '^animal_5060,' "$tmp/animal.out" || fail "animal model: no solution of animal 5060"
[ "$(grep -c '^animal_' "$tmp/animal.out")" = 60 ] || fail "animal model: not 60 animal solutions"

# The herdbook example: text identifiers, the heritability with its standard
# error, the fit's progress on standard error (one trace a pass); and the
# inverse of its pedigree alone with the inbreeding coefficients.
mkdir "$tmp/herdbook" && cp "$src/examples/herdbook/"* "$tmp/herdbook/"
st="$(cd "$tmp/herdbook" && run herdbook job.json)"
[ "$st" = 0 ] || fail "herdbook example exit status $st"
has herdbook.out "LogL Converged"
grep -q '^,h2 = animal!NRM_V 1/phen 3= ,' "$tmp/herdbook.out" || fail "herdbook: no heritability row"
grep -q '^animal_G201,' "$tmp/herdbook.out" || fail "herdbook: no breeding value of G201"
has herdbook.err "Note: PEDIGREE [pedigree.txt] has 64 identities"
lacks herdbook.err "moninfo_type"
[ "$(grep -cE '^iteration [0-9]+  LogL -?[0-9]+\.[0-9]{3}  sigma2 [0-9.e+-]+  [0-9]+\.[0-9]{2} s$' "$tmp/herdbook.err")" -ge 3 ] ||
  fail "herdbook: the passes do not reach standard error as plain lines"
st="$(cd "$tmp/herdbook" && run herdbook_ainv --type AINV pedigree.json)"
[ "$st" = 0 ] || fail "herdbook pedigree inverse exit status $st"
has herdbook_ainv.out "== TABLE_AINV_INBREEDING (65 rows)"
has herdbook_ainv.out "== TABLE_AINV_UID (64 rows)"
# The same herdbook with genetic groups for the unknown parents: three group
# solutions among the animal ones, mu constrained to zero by the groups.
st="$(cd "$tmp/herdbook" && run herdbook_groups job_groups.json)"
[ "$st" = 0 ] || fail "herdbook groups example exit status $st"
has herdbook_groups.out "LogL Converged"
has herdbook_groups.out '"message": "PEDIGREE [pedigree_groups.txt] has 67 identities, 201 non zero elements"'
for g in GBB GBC GNX; do
  grep -q "^animal_$g," "$tmp/herdbook_groups.out" || fail "herdbook groups: no solution of group $g"
done
[ "$(grep -c '^animal_' "$tmp/herdbook_groups.out")" = 67 ] || fail "herdbook groups: not 67 animal and group solutions"
grep -q '^mu,0,0$' "$tmp/herdbook_groups.out" || fail "herdbook groups: mu not constrained"

# An imputation fit: block in sub-model 1, variety in 2, the intercept in
# none.  The passes run to the summary over the rounds, and the intercept,
# solved in every pass, is reported as its average over the rounds: on these
# balanced blocks each pass gives the mean of the data less the mean of the
# other sub-model's effects it was given, which carry the draws of that
# sub-model's pass; the average lies within the range of the data.  Objects made
# through the exported calls write no pass files, so no ".aiv" appears.
cat >"$tmp/impute.json" <<'JOB'
{"data_file": {"name": "examples/rcb/rcb.txt", "skip": 1},
 "dataset": {"variables": [
   {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
   {"name": "variety", "field_type": "vt_string_factor"}, {"name": "yield"}]},
 "options": {"impute": 1, "imregress": 50, "maxiterations": 6},
 "model": {"response": "yield", "fixed": {"terms": [{"term_name": "mu"}]},
   "random": {"terms": [{"term_name": "block", "submodel": 1}, {"term_name": "variety", "submodel": 2}]}}}
JOB
st="$(cd "$tmp" && run impute -q -o TABLE_VPARSUM -o TABLE_SLN impute.json)"
[ "$st" = 0 ] || fail "imputation fit exit status $st"
has impute.out "RBG run finished"
has impute.out "== TABLE_VPARSUM (3 rows)"
range="$(awk 'NR == 2 { lo = hi = $3 } NR > 2 { if ($3 < lo) lo = $3; if ($3 > hi) hi = $3 } END { print lo, hi }' \
  "$src/examples/rcb/rcb.txt")"
mu="$(sed -n 's/^mu,\([^,]*\),.*/\1/p' "$tmp/impute.out")"
awk -v a="$mu" -v r="$range" 'BEGIN { split(r, b, " "); exit !(a != "" && a + 0 > b[1] + 0 && a + 0 < b[2] + 0) }' ||
  fail "imputation fit: intercept $mu, outside the range $range of the data"
[ ! -e "$tmp/impute.aiv" ] || fail "imputation fit through the exports wrote impute.aiv"

# Every example job reads its files from its own folder: run from that
# folder, from the top of the examples and from elsewhere by its full name,
# it gives the same output and exit status.  --here reads them from the
# current folder instead.
mkdir "$tmp/elsewhere"
for job in "$ex"/*/job*.json "$ex"/*/pedigree.json; do
  case "$job" in */pedigree.json) type=(--type AINV) ;; *) type=() ;; esac
  name="$(basename "$(dirname "$job")")_$(basename "$job" .json)"
  own="$(cd "$(dirname "$job")" && run "$name.own" -q "${type[@]}" "$(basename "$job")")"
  top="$(cd "$tmp" && run "$name.top" -q "${type[@]}" "examples/${job#"$ex"/}")"
  far="$(cd "$tmp/elsewhere" && run "$name.far" -q "${type[@]}" "$job")"
  [ "$own" = "$top" ] && [ "$own" = "$far" ] || fail "$name: exit status $own in its folder, $top from the top, $far elsewhere"
  [ "$own" != 1 ] || fail "$name: exit status 1"
  cmp -s "$tmp/$name.own.out" "$tmp/$name.top.out" || fail "$name: another output from the top"
  cmp -s "$tmp/$name.own.out" "$tmp/$name.far.out" || fail "$name: another output from elsewhere"
done
st="$(cd "$ex/dyestuff" && run here_own -q --here -o TABLE_VARCOMP:SIGMA job.json)"
[ "$st" = 0 ] || fail "--here in the job's folder: exit status $st"
has here_own.out "1764.0"
st="$(cd "$tmp/elsewhere" && run here_far -q --here -o TABLE_VARCOMP:SIGMA "$ex/dyestuff/job.json")"
[ "$st" = 1 ] || fail "--here away from the data: exit status $st"

# The report a statistician reads: the header, the messages as plain lines,
# the outcome line, the tables as aligned text with their footnotes.
# The dyestuff components are the one-way ANOVA estimates, 1764.05 (batch)
# and 2451.25 (residual), to the 6 digits printed.
st="$(report dyereport "$ex/dyestuff/job.json")"
[ "$st" = 0 ] || fail "dyestuff report exit status $st"
has dyereport.out "mivern 1."
head -n 1 "$tmp/dyereport.out" | grep -qE "^mivern [0-9.]+  job $ex/dyestuff/job.json  object MIV$" || fail "dyestuff report: header line"
has dyereport.out "Note: reading dyestuff.txt as FREE FORMAT skipping 1 lines"
grep -qE '^Outcome: LogL Converged  iterations [0-9]+  LogL -?[0-9]+\.[0-9]{3}  AIC -?[0-9.]+  BIC -?[0-9.]+$' "$tmp/dyereport.out" ||
  fail "dyestuff report: outcome line"
has dyereport.out "Variance components (TABLE_VARCOMP)"
grep -qE '^LABEL +GAMMA +SIGMA +SE +ZRATIO +PCH +BOUND$' "$tmp/dyereport.out" || fail "dyestuff report: column names"
awk '$1 ~ /^batch!/ && $3 == "1764.05" { b = 1 } $1 ~ /^Residual!/ && $3 == "2451.25" { r = 1 } END { exit !(b && r) }' \
  "$tmp/dyereport.out" || fail "dyestuff report: components 1764.05 and 2451.25"
lacks dyereport.out "CMIV_PROCESS"
lacks dyereport.out "ecode"
lacks dyereport.out "AVAILABLE_OUTPUT"
grep -qE '^iteration 1  LogL ' "$tmp/dyereport.err" || fail "dyestuff report: no progress line"
# -q: no progress; --verbose: the routine stacks under the messages.
st="$(report dyequiet -q --verbose "$ex/dyestuff/job.json")"
[ -s "$tmp/dyequiet.err" ] && fail "-q: progress on standard error"
grep -qE '^    \[CMIV_PROCESS > .*READ_DATA_FILE\]$' "$tmp/dyequiet.out" || fail "--verbose: no routine stack"

# --csv DIR writes each printed table, its cells plain: read back, the file
# is the table's cells as the flat-array call gives them (the CSV section of
# --json), text cells without their padding.
st="$(report dyecsv -q --csv "$tmp/csv" "$ex/dyestuff/job.json")"
[ "$st" = 0 ] || fail "--csv exit status $st"
run dyecells -q -o TABLE_VARCOMP "$ex/dyestuff/job.json" >/dev/null
sed -n '/^== TABLE_VARCOMP (2 rows)$/,/^$/p' "$tmp/dyecells.out" | sed '1d;/^$/d;s/ *,/,/g;s/ *$//' >"$tmp/dyecells.csv"
[ -s "$tmp/dyecells.csv" ] && cmp -s "$tmp/csv/TABLE_VARCOMP.csv" "$tmp/dyecells.csv" || fail "--csv: TABLE_VARCOMP.csv is not the table's cells"
[ -s "$tmp/csv/TABLE_WALD.csv" ] || fail "--csv: no TABLE_WALD.csv"

# The randomised blocks: the Wald F of variety on 3 and 9 df is the F of the
# two-way ANOVA of the data, and the predictions' footnote the SED of two
# variety means, sqrt(2 MSE / 4); both computed here from rcb.txt.
read -r anova_f sed < <(awk 'NR > 1 { n++; y[n] = $3; b[n] = $1; v[n] = $2; sb[$1] += $3; sv[$2] += $3; t += $3 }
  END { g = t / n; for (i = 1; i <= n; i++) tot += (y[i] - g) ^ 2
        for (k in sb) ssb += 4 * (sb[k] / 4 - g) ^ 2; for (k in sv) ssv += 4 * (sv[k] / 4 - g) ^ 2
        mse = (tot - ssb - ssv) / 9; printf "%.4g %.4g\n", (ssv / 3) / mse, sqrt(2 * mse / 4) }' "$src/examples/rcb/rcb.txt")
st="$(report rcbreport -q "$ex/rcb/job_predict.json")"
[ "$st" = 0 ] || fail "rcb report exit status $st"
awk -v f="$anova_f" '$2 == "variety" && $3 == "3" && $4 == "9" && $5 == f { ok = 1 } END { exit !ok }' "$tmp/rcbreport.out" ||
  fail "rcb report: no Wald row of variety with F $anova_f on 3 and 9 df"
has rcbreport.out "Notice: the DenDF values are calculated ignoring fixed/boundary/singular variance parameters"
has rcbreport.out "Predictions 1 (TABLE_PREDICT_1)"
has rcbreport.out "Note: overall standard error of difference $sed"

# The half-sib heritability 4 s2_sire / (s2_sire + s2_e) of the one-way
# ANOVA of y1 by sire, computed here, in the table of functions the job lists.
h2="$(awk 'NR > 1 { n++; s[$1] += $2; c[$1]++; ss += $2 * $2; t += $2 }
  END { a = length(s); for (k in s) ssb += s[k] ^ 2 / c[k]; ssb -= t * t / n; ssw = ss - t * t / n - ssb
        k0 = n / a; msb = ssb / (a - 1); msw = ssw / (n - a); vs = (msb - msw) / k0; print 4 * vs / (vs + msw) }' \
  "$src/examples/halfsib/halfsib.txt")"
st="$(report hsreport -q "$ex/halfsib/job.json")"
[ "$st" = 0 ] || fail "halfsib report exit status $st"
has hsreport.out "Functions of the variance components (TABLE_PVC)"
awk -v h="$h2" '$1 == "h2" { v = $(NF - 1); ok = (v - h) ^ 2 < (1e-4 * h) ^ 2 } END { exit !ok }' "$tmp/hsreport.out" ||
  fail "halfsib report: heritability is not $h2"

# A long table prints its first 20 rows and says how many more there are:
# the fitted values of the animal model, one row a record of records.txt.
records=$(($(wc -l <"$src/examples/animal_model/records.txt") - 1))
st="$(report yhtreport -q -o TABLE_YHT "$ex/animal_model/job.json")"
[ "$st" = 0 ] || fail "long table report exit status $st"
has yhtreport.out "... $((records - 20)) more rows ($records in all): --csv DIR writes them to DIR/TABLE_YHT.csv, --json -o TABLE_YHT prints them"
[ "$(sed -n '/^Fitted values (TABLE_YHT)$/,/^\.\.\. /p' "$tmp/yhtreport.out" | wc -l)" = 23 ] ||
  fail "long table: not 20 rows under the title and the column names"

# Messages of other types: an error, and a continuation indented under its
# message.
st="$(report germreport -q "$ex/germination/job.json")"
has germreport.out "Note: distribution and link: Binomial; Logit  Mu=P=1/(1+exp(-XB))"
grep -qxF "    V=Mu(1-Mu)/N" "$tmp/germreport.out" || fail "germination report: continuation not indented"
echo '{broken' >"$tmp/broken_report.json"
[ "$(report brokenreport "$tmp/broken_report.json")" = 1 ] || fail "unreadable job report: exit status"
grep -q "^Error: the following error was thrown by the JSON library" "$tmp/brokenreport.out" || fail "report: no Error line"

# --json prints the sections exactly as before the report existed (the
# version and the thread count of the machine aside).
normal() { sed '/"version_information"/,/}/d; s/this job uses .* processor threads/this job uses N processor threads/' "$1"; }
run jsonrcb -q "$ex/rcb/job_predict.json" >/dev/null
run jsonped -q --type AINV "$ex/pedigree_inverse/pedigree.json" >/dev/null
cmp -s <(normal "$tmp/jsonrcb.out") <(normal "$src/tools/testdata/rcb_predict.json.out") || fail "--json: the rcb sections changed"
cmp -s <(normal "$tmp/jsonped.out") <(normal "$src/tools/testdata/pedigree.json.out") || fail "--json: the pedigree sections changed"

# The example commands of --help, run from the top of a copy of the
# examples: each exits 0 and prints its report (the second writes its CSV
# files).
while read -r command; do
  args="${command#mivern }"
  # shellcheck disable=SC2086
  st="$(cd "$tmp" && report helpexample -q $args)"
  [ "$st" = 0 ] || fail "help example \"$command\": exit status $st"
  has helpexample.out "Outcome: LogL Converged"
done < <(sed -n 's/^  \(mivern .*\)$/\1/p' "$tmp/help.out")
[ -s "$tmp/results/TABLE_SLN.csv" ] || fail "help example: no results/TABLE_SLN.csv"

# Every command of the READMEs, run as written from the top of a copy of
# the repository's examples (the host in place of scripts/run-job.sh): each
# exits 0 and prints its report.
n=0
while IFS= read -r command; do
  n=$((n + 1))
  args="${command#bash scripts/run-job.sh }"
  args="${args#mivern }"
  # shellcheck disable=SC2086
  st="$(cd "$tmp" && report "readme$n" $args)"
  [ "$st" = 0 ] || fail "README command \"$command\": exit status $st"
  [ -s "$tmp/readme$n.out" ] || fail "README command \"$command\": no output"
  lacks "readme$n.err" "cannot read"
done < <(cat "$src/README.md" "$src"/examples/*/README.md |
  awk '/^    (bash scripts\/run-job\.sh|mivern) / { line = $0; while (line ~ /\\$/ && (getline more) > 0) line = substr(line, 1, length(line) - 1) more
         gsub(/  +/, " ", line); sub(/^ /, "", line); print line }')
[ "$n" -ge 20 ] || fail "only $n README commands found"

# Faulty input.
[ "$(run missing "$tmp/nothing.json")" = 2 ] || fail "missing job: exit status"
has missing.err "cannot read the job file"
printf 'a,b\n1,x\n' >"$tmp/bad.csv"
[ "$(run badcsv --data "d=$tmp/bad.csv" "$tmp/job.json")" = 2 ] || fail "bad csv: exit status"
has badcsv.err 'line 2, column b: "x" is not a number'
[ "$(run badtype --type nothing "$tmp/job.json")" = 2 ] || fail "unknown type: exit status"
echo '{broken' >"$tmp/broken.json"
[ "$(run broken "$tmp/broken.json")" = 1 ] || fail "unreadable job: exit status"
has broken.err "failed (status 4)"
has broken.out "the following error was thrown by the JSON library"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; outputs:" >&2
  for f in "$tmp"/*.out "$tmp"/*.err; do echo "--- $f" >&2; cat "$f" >&2; done
  exit 1
fi
echo "host checks passed"
