#!/usr/bin/env python3
"""Draws the server's icons as SVG, renders them to PNG with a small Qt program
(render_svg.cpp) and packs the application icons into ICO with ImageMagick.

Run by hand when an icon changes; the rendered files are committed so the
build needs no image tools.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ORANGE = "#E65100"
DARK = "#424242"
GREEN = "#2E7D32"
RED = "#C62828"
BLUE = "#1565C0"


def svg(body, bg=None):
    back = f'<rect x="2" y="2" width="60" height="60" rx="12" fill="{bg}"/>' if bg else ""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
            f'{back}{body}</svg>')


def gauge(needle, ring):
    return svg(f'<circle cx="32" cy="34" r="22" fill="none" stroke="{ring}" stroke-width="6"/>'
               f'<line x1="32" y1="34" x2="{needle[0]}" y2="{needle[1]}" stroke="white" '
               'stroke-width="5" stroke-linecap="round"/><circle cx="32" cy="34" r="5" fill="white"/>',
               DARK)


ICONS = {
    "app-icon": gauge((46, 22), "#9E9E9E"),
    "app-icon-running": gauge((46, 22), ORANGE),
    "start": svg('<polygon points="20,12 52,32 20,52" fill="%s"/>' % GREEN),
    "stop": svg('<rect x="14" y="14" width="36" height="36" rx="4" fill="%s"/>' % RED),
    "restart": svg('<path d="M48 32a16 16 0 1 1-5-11.6" fill="none" stroke="%s" stroke-width="7"/>'
                   '<polygon points="36,10 52,14 46,28" fill="%s"/>' % (BLUE, BLUE)),
    "exit": svg('<rect x="10" y="8" width="28" height="48" rx="3" fill="none" stroke="%s" '
                'stroke-width="5"/><line x1="26" y1="32" x2="56" y2="32" stroke="%s" '
                'stroke-width="6"/><polygon points="46,20 60,32 46,44" fill="%s"/>'
                % (DARK, RED, RED)),
    "tab-control": svg('<rect x="14" y="14" width="36" height="8" rx="2" fill="white"/>'
                       '<rect x="14" y="28" width="24" height="8" rx="2" fill="white"/>'
                       '<rect x="14" y="42" width="30" height="8" rx="2" fill="white"/>', ORANGE),
    "tab-tagmonitor": svg('<polyline points="10,44 22,30 32,38 44,18 54,26" fill="none" '
                          'stroke="white" stroke-width="6" stroke-linejoin="round"/>', DARK),
    "tab-drivermonitor": svg('<rect x="12" y="16" width="40" height="26" rx="3" fill="white"/>'
                             '<rect x="26" y="44" width="12" height="6" fill="white"/>'
                             '<rect x="18" y="50" width="28" height="4" fill="white"/>', DARK),
    "tab-alarms": svg('<polygon points="32,10 56,52 8,52" fill="white"/>'
                      '<rect x="29" y="24" width="6" height="16" fill="%s"/>'
                      '<rect x="29" y="44" width="6" height="5" fill="%s"/>' % (RED, RED), RED),
    "tab-sessions": svg('<circle cx="32" cy="24" r="10" fill="white"/>'
                        '<path d="M12 54c2-14 38-14 40 0z" fill="white"/>', DARK),
    "tab-whitelist": svg('<polyline points="14,34 27,46 50,18" fill="none" stroke="white" '
                         'stroke-width="8" stroke-linecap="round"/>', GREEN),
    "tab-blacklist": svg('<line x1="18" y1="18" x2="46" y2="46" stroke="white" stroke-width="8" '
                         'stroke-linecap="round"/><line x1="46" y1="18" x2="18" y2="46" '
                         'stroke="white" stroke-width="8" stroke-linecap="round"/>', "#212121"),
    "tab-clientsettings": svg('<circle cx="32" cy="32" r="12" fill="none" stroke="white" '
                              'stroke-width="8"/><g stroke="white" stroke-width="8">'
                              '<line x1="32" y1="8" x2="32" y2="16"/><line x1="32" y1="48" x2="32" y2="56"/>'
                              '<line x1="8" y1="32" x2="16" y2="32"/><line x1="48" y1="32" x2="56" y2="32"/>'
                              '</g>', BLUE),
    "tab-redundancy": svg('<rect x="10" y="12" width="20" height="40" rx="3" fill="white"/>'
                          '<rect x="34" y="12" width="20" height="40" rx="3" fill="white"/>'
                          '<line x1="14" y1="22" x2="26" y2="22" stroke="%s" stroke-width="4"/>'
                          '<line x1="38" y1="22" x2="50" y2="22" stroke="%s" stroke-width="4"/>'
                          % (ORANGE, ORANGE), DARK),
    "tab-information": svg('<circle cx="32" cy="18" r="5" fill="white"/>'
                           '<rect x="27" y="28" width="10" height="26" rx="2" fill="white"/>', BLUE),
}



def led(color):
    # A lamp: a coloured disc with a rim and a highlight, on no background.
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">'
            '<defs><radialGradient id="g" cx="0.4" cy="0.35" r="0.65">'
            f'<stop offset="0" stop-color="white" stop-opacity="0.9"/>'
            f'<stop offset="0.35" stop-color="{color}"/><stop offset="1" stop-color="{color}" '
            'stop-opacity="0.85"/></radialGradient></defs>'
            '<circle cx="32" cy="32" r="26" fill="url(#g)" stroke="#424242" stroke-width="4"/></svg>')


ICONS.update({
    "led-gray": led("#9E9E9E"),
    "led-green": led("#43A047"),
    "led-red": led("#E53935"),
})

RENDER = "/tmp/zd_render_svg"
subprocess.run("g++ -fPIC -o %s %s $(pkg-config --cflags --libs Qt5Svg Qt5Gui)"
               % (RENDER, os.path.join(HERE, "render_svg.cpp")), shell=True, check=True)

for name, text in ICONS.items():
    src = os.path.join(HERE, name + ".svg")
    with open(src, "w") as f:
        f.write(text + "\n")
    png = os.path.join(HERE, name + ".png")
    subprocess.run([RENDER, src, png], check=True)
    if name.startswith("app-icon"):
        subprocess.run(["convert", png, "-define",
                        "icon:auto-resize=64,48,32,16", os.path.join(HERE, name + ".ico")],
                       check=True)
