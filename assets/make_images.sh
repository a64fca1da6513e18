#!/usr/bin/env bash
# Draws the images packed into the program: gear.png (sidebar button) and
# arkvane.png (window icon), each with the sizes that larger desktops show
# (gear_150.png, arkvane_24.png...). The PNGs are committed, so a build
# never needs ImageMagick; run this only after changing a drawing.
#
#   assets/make_images.sh [OUT_DIR]      (default: the folder of this script)
#
# Needs ImageMagick 6 as /usr/bin/convert (Debian package imagemagick).
# The output is byte-for-byte reproducible: no time stamps are written.
set -euo pipefail

CONVERT=/usr/bin/convert
ACCENT='#3B82F6'
out_dir=${1:-$(cd "$(dirname "$0")" && pwd)}

[ -x "$CONVERT" ] || { echo "make_images.sh: $CONVERT not found (apt-get install imagemagick)" >&2; exit 1; }
mkdir -p "$out_dir"

# PNG32 keeps a full alpha channel even where ImageMagick would pick a palette;
# without time chunks and metadata, rerunning leaves the files unchanged.
png_out() { echo "PNG32:$1"; }
# shellcheck disable=SC2054  # the comma belongs to the png:exclude-chunks value
PNG_CLEAN=(-strip -define png:exclude-chunks=date,time)

# Outline of a gear as "x,y x,y ..." for -draw polygon.
#   gear_polygon CX CY R_TIP R_ROOT TEETH TIP_HALF_W BASE_HALF_W
# The half widths are linear (in pixels): flat-sided trapezoid teeth read as a
# gear even at 24 px, where involute flanks would be lost.
gear_polygon() {
  awk -v cx="$1" -v cy="$2" -v rt="$3" -v rr="$4" -v n="$5" -v tw="$6" -v bw="$7" 'BEGIN {
    pi = atan2(0, -1)
    at = atan2(tw, sqrt(rt * rt - tw * tw))   # half angle of a tooth at its tip
    ab = atan2(bw, sqrt(rr * rr - bw * bw))   # half angle of a tooth at its root
    pts = ""
    for (i = 0; i < n; i++) {
      a = -pi / 2 + i * 2 * pi / n             # first tooth points straight up
      pts = pts pt(rr, a - ab) pt(rt, a - at) pt(rt, a + at) pt(rr, a + ab)
      # the root between this tooth and the next follows the root circle
      for (k = 1; k < 4; k++) {
        g = a + ab + k * (2 * pi / n - 2 * ab) / 4
        pts = pts pt(rr, g)
      }
    }
    print pts
  }
  function pt(r, a) { return sprintf("%.3f,%.3f ", cx + r * cos(a), cy + r * sin(a)) }'
}

# --- gear.png and its sizes for larger desktops --------------------------
# The gear is designed on a 24x24 grid: drawn 16 times larger and averaged
# down for smooth edges, with every length a multiple of the grid's unit,
# so that the same drawing comes out sharp at any whole pixel size.
#   draw_gear OUT SIZE [REPEAT]
# REPEAT repeats every pixel REPEATxREPEAT after the reduction.
#
# gear.png: at 96 DPI the window shows it reduced to a third by keeping
# every third pixel (no smoothing), so the 24x24 design is stored with every
# pixel repeated 3x3: whichever pixel of a block the reduction keeps, it
# gets exactly the design. The 72x72 file itself is only shown at 300 %.
# gear_125.png ... gear_200.png: the design drawn afresh at 30, 36, 42 and
# 48 pixels for 125, 150, 175 and 200 % desktops, shown pixel for pixel.
SS=16       # supersampling factor for the edges
draw_gear() {
  local out=$1 size=$2 repeat=${3:-1}
  local big=$((size * SS))
  # one unit of the 24-pixel design, in supersampled pixels
  local u c pts hole_r
  u=$(awk -v n="$size" -v s="$SS" 'BEGIN { print n * s / 24 }')
  c=$(awk -v b="$big" 'BEGIN { print b / 2 }')
  pts=$(gear_polygon "$c" "$c" "$(awk -v u="$u" 'BEGIN { print 11 * u }')" \
    "$(awk -v u="$u" 'BEGIN { print 8 * u }')" 8 \
    "$(awk -v u="$u" 'BEGIN { print 1.5 * u }')" "$(awk -v u="$u" 'BEGIN { print 2.5 * u }')")
  hole_r=$(awk -v u="$u" 'BEGIN { print 3.4 * u }')
  local repeat_args=()
  [ "$repeat" -gt 1 ] && repeat_args=(-scale "$((repeat * 100))%")
  "$CONVERT" -size "${big}x${big}" xc:none \
    -fill "$ACCENT" -stroke none -draw "polygon $pts" \
    \( -size "${big}x${big}" xc:none -fill black -draw "circle $c,$c $c,$(awk -v c="$c" -v r="$hole_r" 'BEGIN { print c - r }')" \) \
    -compose DstOut -composite +compose \
    -scale "${size}x${size}" \
    "${repeat_args[@]}" \
    "${PNG_CLEAN[@]}" "$(png_out "$out")"
}
draw_gear "$out_dir/gear.png" 24 3
for percent in 125 150 175 200; do
  draw_gear "$out_dir/gear_$percent.png" $((24 * percent / 100))
done

# --- arkvane.png ------------------------------------------------------------
# Window icon, 256x256: a document with a folded corner in ACCENT, closed by a
# white zipper down its middle: an archive. Bold shapes only, so that it still
# reads at the 16-32 px a window manager shows.
I=256
II=$((I * 4))       # drawn four times larger, averaged down for smooth edges
s4() { awk -v v="$1" 'BEGIN { printf "%d", v * 4 }'; }

# The document body and its folded corner, on a 256 grid (scaled by s4).
L=$(s4 40); T=$(s4 16); R=$(s4 216); B=$(s4 240); F=$(s4 56)   # F: size of the fold
RAD=$(s4 22)
body="M $((L + RAD)),$T L $((R - F)),$T L $R,$((T + F)) L $R,$((B - RAD)) \
Q $R,$B $((R - RAD)),$B L $((L + RAD)),$B Q $L,$B $L,$((B - RAD)) \
L $L,$((T + RAD)) Q $L,$T $((L + RAD)),$T Z"
fold="M $((R - F)),$T L $((R - F)),$((T + F - $(s4 10))) Q $((R - F)),$((T + F)) $((R - F + $(s4 10))),$((T + F)) L $R,$((T + F)) Z"

# Zipper teeth: alternating left and right of the centre line, from the top
# edge down to the pull.
zx=$(s4 128)
tooth_w=$(s4 22); tooth_h=$(s4 11); gap=$(s4 4)
teeth=""
y=$(s4 16)
side=0
while [ "$y" -lt "$(s4 128)" ]; do
  if [ $side -eq 0 ]; then x0=$((zx - tooth_w)); x1=$((zx + $(s4 3)));
  else x0=$((zx - $(s4 3))); x1=$((zx + tooth_w)); fi
  teeth="$teeth rectangle $x0,$y $x1,$((y + tooth_h))"
  y=$((y + tooth_h + gap)); side=$((1 - side))
done

# The pull: a rounded tab hanging below the teeth, with a slot in ACCENT.
px0=$(s4 104); px1=$(s4 152); py0=$(s4 126); py1=$(s4 204); pr=$(s4 14)
slot="roundrectangle $(s4 119),$(s4 162) $(s4 137),$(s4 192) $(s4 9),$(s4 9)"
# The slider that joins the pull to the teeth.
slider="roundrectangle $(s4 110),$(s4 118) $(s4 146),$(s4 140) $(s4 6),$(s4 6)"

# The same drawing averaged down to each size a desktop shows a window icon
# at (title bar and task switcher at 100 to 200 %), and to the sizes of the
# hicolor icon theme: a 256-pixel icon reduced by the desktop loses its
# zipper to blur at 20 pixels. arkvane.png is the 256-pixel one.
ICON_SIZES=(16 20 24 28 32 40 48 64 128)
icon_sizes=()
for size in "${ICON_SIZES[@]}"; do
  icon_sizes+=(\( mpr:icon -scale "${size}x${size}" "${PNG_CLEAN[@]}" -write "$(png_out "$out_dir/arkvane_$size.png")" +delete \))
done

"$CONVERT" -size "${II}x${II}" xc:none \
  -stroke none \
  -fill "$ACCENT" -draw "path '$body'" \
  -fill '#2E6FDB' -draw "path '$fold'" \
  -fill white -draw "$teeth" \
  -fill white -draw "roundrectangle $px0,$py0 $px1,$py1 $pr,$pr" \
  -fill white -draw "$slider" \
  -fill "$ACCENT" -draw "$slot" \
  -write mpr:icon \
  "${icon_sizes[@]}" \
  -scale "${I}x${I}" \
  "${PNG_CLEAN[@]}" "$(png_out "$out_dir/arkvane.png")"

echo "wrote gear.png, gear_{125,150,175,200}.png, arkvane.png and arkvane_{$(IFS=,; echo "${ICON_SIZES[*]}")}.png in $out_dir"
