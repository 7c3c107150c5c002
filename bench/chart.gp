# Draws bench/results.png from the data bench/report.py writes.
#   gnuplot -e "results='build-bench/bench-results'" -e "output='bench/results.png'" \
#           -e "indir='present'" bench/chart.gp
# A figure that was not measured is NaN and leaves its bar out.

set terminal pngcairo size 1900,640 font "DejaVu Sans,10"
set output output
set multiplot
set bmargin 6
set style fill solid 0.85 border -1
set grid ytics lc rgb "#dddddd"
set key off
set xtics nomirror
set ytics nomirror
set border 3
set boxwidth 0.6

# The targets outnumber the speeds: their panel gets the wider share.
set size 0.36, 1
set origin 0, 0
set title "Download speed (MiB/s, log scale; blue: indir)"
set logscale y
set yrange [0.01:*]
plot results."/speeds.dat" using 0:2:3:xtic(1) with boxes lc rgb variable, \
     "" using 0:2:(sprintf("%.3g", $2)) with labels offset 0,0.8

unset logscale y
set size 0.64, 1
set origin 0.36, 0
set title "indir against its targets (bar: measured ratio, red line: target)"
set yrange [0:*]
set offsets 0, 0, 0.2, 0
if (indir ne "present") {
  set label 1 "indir not measured (".indir.")" at graph 0.5, graph 0.5 center font ",14"
}
plot results."/ratios.dat" using 0:2:xtic(1) with boxes lc rgb "#1f77b4", \
     "" using 0:2:(sprintf("%.2f", $2)) with labels offset 0,0.8, \
     "" using 0:3:(0.4) with xerrorbars pt -1 lw 3 lc rgb "#d62728"

unset multiplot
