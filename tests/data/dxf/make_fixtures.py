#!/usr/bin/python3
# Writes the DXF fixtures of the engine tests with an independent DXF writer (Debian's
# python3-ezdxf); the files are committed, so the tests do not need it. Run from this folder.
import math

import ezdxf


def binary():
    # The same small drawing in the one- and two-byte group code forms of binary DXF.
    for ver in ('R12', 'R2010'):
        doc = ezdxf.new(ver)
        msp = doc.modelspace()
        doc.layers.add('RED', color=1)
        msp.add_line((0, 0), (100, 50), dxfattribs={'layer': 'RED'})
        msp.add_circle((50, 25), 10)
        msp.add_text('Bin', dxfattribs={'height': 5, 'insert': (10, 40)})
        doc.saveas(f'binary_{ver.lower()}.dxf', fmt='bin')


def viewports():
    # Model: a 100 x 100 square, a circle of radius 10 at its centre and a line from the centre
    # 40 to the right. Sheet: a frame of 300 x 200 and two viewports onto the model.
    doc = ezdxf.new('R2010')
    msp = doc.modelspace()
    msp.add_lwpolyline([(0, 0), (100, 0), (100, 100), (0, 100)], close=True)
    msp.add_circle((50, 50), 10)
    msp.add_line((50, 50), (90, 50))
    sheet = doc.layouts.new('Sheet')
    sheet.add_lwpolyline([(0, 0), (300, 0), (300, 200), (0, 200)], close=True)
    # Whole model at 0.64: centre (50, 50) at (100, 100).
    sheet.add_viewport(center=(100, 100), size=(80, 80), view_center_point=(50, 50), view_height=125)
    # Quarter turned and at 1.2, 60 x 60 at (250, 100); the view centre is in the turned frame.
    vp = sheet.add_viewport(center=(250, 100), size=(60, 60), view_center_point=(-50, 50), view_height=50)
    vp.dxf.view_twist_angle = 90
    doc.saveas('viewports.dxf')


binary()
viewports()
