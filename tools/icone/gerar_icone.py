#!/usr/bin/env python3
"""Draws the programs' icon and writes it as a Windows .ico (PNG images of 16 to 256 pixels).

    python3 tools/icone/gerar_icone.py src/platform/win32/tecora.ico

A blue tile with a white "T" and an amber arrow (data going from one system to another),
drawn with 4x4 supersampling; no library beyond the standard one.
"""
import struct
import sys
import zlib

TAMANHOS = (16, 24, 32, 48, 64, 256)
FUNDO = (31, 95, 139)
LETRA = (255, 255, 255)
SETA = (242, 169, 0)
AMOSTRAS = 4


def dentro_tile(x, y):
    # Rounded square on the unit square, corner radius 0.18.
    r, m = 0.18, 0.03
    if not (m <= x <= 1 - m and m <= y <= 1 - m):
        return False
    cx = min(max(x, m + r), 1 - m - r)
    cy = min(max(y, m + r), 1 - m - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dentro_letra(x, y):
    barra = 0.20 <= x <= 0.80 and 0.18 <= y <= 0.34
    haste = 0.41 <= x <= 0.59 and 0.18 <= y <= 0.70
    return barra or haste


def dentro_seta(x, y):
    corpo = 0.22 <= x <= 0.62 and 0.76 <= y <= 0.86
    ponta = 0.60 <= x <= 0.82 and abs(y - 0.81) <= (0.82 - x) * 0.68
    return corpo or ponta


def pixel(px, py, n):
    soma = [0, 0, 0, 0]
    for sy in range(AMOSTRAS):
        for sx in range(AMOSTRAS):
            x = (px + (sx + 0.5) / AMOSTRAS) / n
            y = (py + (sy + 0.5) / AMOSTRAS) / n
            if not dentro_tile(x, y):
                continue
            cor = LETRA if dentro_letra(x, y) else SETA if dentro_seta(x, y) else FUNDO
            for i in range(3):
                soma[i] += cor[i]
            soma[3] += 1
    k = AMOSTRAS * AMOSTRAS
    if soma[3] == 0:
        return (0, 0, 0, 0)
    return tuple(soma[i] // soma[3] for i in range(3)) + (255 * soma[3] // k,)


def png(n):
    linhas = b""
    for y in range(n):
        linhas += b"\x00" + b"".join(bytes(pixel(x, y, n)) for x in range(n))

    def bloco(tipo, dados):
        return (struct.pack(">I", len(dados)) + tipo + dados +
                struct.pack(">I", zlib.crc32(tipo + dados) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + bloco(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            bloco(b"IDAT", zlib.compress(linhas, 9)) + bloco(b"IEND", b""))


def main():
    imagens = [png(n) for n in TAMANHOS]
    cabecalho = struct.pack("<HHH", 0, 1, len(imagens))
    deslocamento = 6 + 16 * len(imagens)
    entradas = b""
    for n, dados in zip(TAMANHOS, imagens):
        lado = 0 if n >= 256 else n
        entradas += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(dados), deslocamento)
        deslocamento += len(dados)
    with open(sys.argv[1], "wb") as f:
        f.write(cabecalho + entradas + b"".join(imagens))


if __name__ == "__main__":
    main()
