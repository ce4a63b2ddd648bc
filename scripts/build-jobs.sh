#!/usr/bin/env bash
# Prints how many compilers may run at once: one a core, but no more than the memory holds
# (a sanitized compile of the largest files takes about 1.5 GB; more at once ends in the kernel's
# out-of-memory killer).
available_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
by_memory=$(( available_kb / 1500000 ))
cores=$(nproc)
jobs=$(( by_memory < cores ? by_memory : cores ))
echo $(( jobs < 1 ? 1 : jobs ))
