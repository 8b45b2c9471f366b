; GIMP's reading of varnel's layered documents, for tests/psd/readers.py: one gimp-console
; run opens every document, writes its layer tree to a report and its merged visible
; picture to a TIFF. Each `-b` of gimp-console is a fresh interpreter, so the driver loads
; this file and calls varnel-readers in one: (begin (load "readers.scm") (varnel-readers
; "report.txt" '(("a.psd" "a-merged.tif") ...))). Batch mode shows no `display` output,
; hence the report file. Its lines, fields separated by tabs:
;   document PATH PRECISION         (GIMP's precision enum: 150 u8, 250 u16, 350 u32, 650 float)
;   layer DEPTH NAME GROUP VISIBLE MODE BLEND-SPACE COMPOSITE-SPACE COMPOSITE-MODE OPACITY
;   merged PATH   or   failed WHY
; Layers come top first, as GIMP lists them, children after their group at DEPTH + 1.

(define (varnel-name value names)
  (let loop ((pairs names))
    (cond ((null? pairs) (number->string value))
          ((= value (caar pairs)) (cdar pairs))
          (else (loop (cdr pairs))))))

(define varnel-modes
  (list (cons LAYER-MODE-NORMAL "normal") (cons LAYER-MODE-LINEAR-LIGHT "linear-light")
        (cons LAYER-MODE-PASS-THROUGH "pass-through")))
(define varnel-spaces
  (list (cons LAYER-COLOR-SPACE-AUTO "auto") (cons LAYER-COLOR-SPACE-RGB-LINEAR "linear")
        (cons LAYER-COLOR-SPACE-RGB-PERCEPTUAL "perceptual")))
(define varnel-composites
  (list (cons LAYER-COMPOSITE-AUTO "auto") (cons LAYER-COMPOSITE-UNION "union")
        (cons LAYER-COMPOSITE-CLIP-TO-BACKDROP "clip-to-backdrop")
        (cons LAYER-COMPOSITE-CLIP-TO-LAYER "clip-to-layer")
        (cons LAYER-COMPOSITE-INTERSECTION "intersection")))

(define (varnel-line port fields)
  (let loop ((rest fields) (first #t))
    (if (pair? rest)
        (begin (if (not first) (display "\t" port))
               (display (car rest) port)
               (loop (cdr rest) #f))))
  (newline port))

(define (varnel-layer port item depth)
  (let ((group (= (car (gimp-item-is-group item)) TRUE)))
    (varnel-line port
      (list "layer" depth (car (gimp-item-get-name item)) (if group 1 0)
            (if (= (car (gimp-item-get-visible item)) TRUE) 1 0)
            (varnel-name (car (gimp-layer-get-mode item)) varnel-modes)
            (varnel-name (car (gimp-layer-get-blend-space item)) varnel-spaces)
            (varnel-name (car (gimp-layer-get-composite-space item)) varnel-spaces)
            (varnel-name (car (gimp-layer-get-composite-mode item)) varnel-composites)
            (car (gimp-layer-get-opacity item))))
    (if group
        (for-each (lambda (child) (varnel-layer port child (+ depth 1)))
                  (vector->list (cadr (gimp-item-get-children item)))))))

; The picture GIMP shows: hidden top-level layers removed (file-tiff-save would write
; every layer as a page), the visible ones merged, a group left alone by the merge merged
; on its own. The profile is dropped before saving (no conversion) because with a linear
; one file-tiff-save would store linear light, not the values GIMP composited.
(define (varnel-merge image out)
  (for-each (lambda (item)
              (if (= (car (gimp-item-get-visible item)) FALSE)
                  (gimp-image-remove-layer image item)))
            (vector->list (cadr (gimp-image-get-layers image))))
  (let ((merged (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))
    (if (= (car (gimp-item-is-group merged)) TRUE)
        (set! merged (car (gimp-image-merge-layer-group image merged))))
    (gimp-image-set-color-profile image 0 #())
    (file-tiff-save RUN-NONINTERACTIVE image merged out out 0)))

(define (varnel-document port psd out)
  (let ((image (catch #f (car (file-psd-load RUN-NONINTERACTIVE psd psd)))))
    (if (not image)
        (varnel-line port (list "document" psd "none"))
        (begin
          (varnel-line port (list "document" psd (car (gimp-image-get-precision image))))
          (for-each (lambda (item) (varnel-layer port item 0))
                    (vector->list (cadr (gimp-image-get-layers image))))
          (if (catch #f (begin (varnel-merge image out) #t))
              (varnel-line port (list "merged" out))
              (varnel-line port (list "failed" "merging or saving the visible layers")))
          (gimp-image-delete image)))))

(define (varnel-readers report cases)
  (let ((port (open-output-file report)))
    (for-each (lambda (c) (varnel-document port (car c) (cadr c))) cases)
    (close-output-port port)))
