; Script-Fu shared by the layered-file tests' GIMP runs (tests/gimp/filter.scm and
; tests/psd/readers.scm): names for GIMP's enums, tab-separated report lines, and a walk
; of the layer tree. Batch mode shows no `display` output, hence report files.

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

(define (varnel-true? value) (= (car value) TRUE))

; One line per layer, top first as GIMP lists them, children after their group at
; DEPTH + 1:
;   layer DEPTH NAME GROUP VISIBLE MODE BLEND-SPACE COMPOSITE-SPACE COMPOSITE-MODE OPACITY EXTRA...
; where EXTRA are the fields (more-fields item) gives.
(define (varnel-layer port item depth more-fields)
  (let ((group (varnel-true? (gimp-item-is-group item))))
    (varnel-line port
      (append
        (list "layer" depth (car (gimp-item-get-name item)) (if group 1 0)
              (if (varnel-true? (gimp-item-get-visible item)) 1 0)
              (varnel-name (car (gimp-layer-get-mode item)) varnel-modes)
              (varnel-name (car (gimp-layer-get-blend-space item)) varnel-spaces)
              (varnel-name (car (gimp-layer-get-composite-space item)) varnel-spaces)
              (varnel-name (car (gimp-layer-get-composite-mode item)) varnel-composites)
              (car (gimp-layer-get-opacity item)))
        (more-fields item)))
    (if group
        (for-each (lambda (child) (varnel-layer port child (+ depth 1) more-fields))
                  (vector->list (cadr (gimp-item-get-children item)))))))

(define (varnel-tree port image more-fields)
  (for-each (lambda (item) (varnel-layer port item 0 more-fields))
            (vector->list (cadr (gimp-image-get-layers image)))))
