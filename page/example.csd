<CsoundSynthesizer>
<CsOptions>
</CsOptions>
<CsInstruments>
; The host's sample rate applies; an "sr = ..." line would be ignored.
ksmps = 32
nchnls = 2
0dbfs = 1

; A resonant low-pass filter with an output gain. The knobs write
; the channels "cutoff", "resonance" and "gain".
instr 1
  kcutoff    chnget "cutoff"
  kresonance chnget "resonance"
  kgain      chnget "gain"

  ; A channel reads 0 until its knob's first value arrives: keep the
  ; filter in range, and smooth the knobs so that moving them won't click.
  kcutoff    limit kcutoff, 20, 20000
  kcutoff    portk kcutoff, 0.02
  kresonance limit kresonance, 0, 0.95
  kgain      portk kgain, 0.02

  aleft, aright ins
  aleft      moogladder aleft, kcutoff, kresonance
  aright     moogladder aright, kcutoff, kresonance
  outs aleft * kgain, aright * kgain
endin
</CsInstruments>
<CsScore>
i 1 0 z
</CsScore>
</CsoundSynthesizer>
