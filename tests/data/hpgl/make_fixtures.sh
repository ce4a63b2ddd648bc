#!/bin/sh
# Writes the plot fixtures of the engine tests with an independent HP-GL/2 writer (Debian's
# gnuplot, its pcl5 terminal: encoded polylines, pen colours and widths, filled polygons); the
# file is committed, so the tests do not need gnuplot. Run from this folder.
set -e
# Twelve samples of sin(x) on [0, 6] as a 0.5 mm line, and 0.5 sin(x) filled down to y = 0.
gnuplot -e 'set terminal pcl5; set output "gnuplot_pcl5.plt"; unset key; unset tics; unset border;
            set samples 12; plot [0:6] sin(x) with lines lw 2, 0.5*sin(x) with filledcurves y=0'
